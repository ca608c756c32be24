// What regularisation reads from other stores, in one place.
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { useInactivityStore } from "../stores/useInactivityStore";

export const useOpenPeriodStart = (): string | null => useInactivityStore((s) => s.open?.startedAt ?? null);
export const useInactivityPolicy = () => useInactivityStore((s) => s.policy);
export const useIsClockedIn = (): boolean => useClockStore((s) => s.isClockedIn);
export const useWeekRecords = () => useClockStore((s) => s.weeklyStats);

export function useEmployeeId(): string | null {
  const id = useAuthStore((s) => s.user?.employee?.id);
  return id === undefined || id === null || id === "" ? null : String(id);
}
