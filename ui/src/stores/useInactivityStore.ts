import { create } from "zustand";

// The company's inactivity and idle clock-out policy and the inactivity periods. Reading the
// policy and recording periods come with the inactivity feature; sign-out and clock-in/out
// already call the operations below.
export interface BreakReason {
  code: string;
  label: string;
}

export interface InactivityPolicy {
  enabled: boolean;
  timeoutSeconds: number;
  heartbeatIntervalSeconds: number;
  idleClockOutEnabled: boolean;
  idleClockOutSeconds: number;
  breakReasons: BreakReason[];
}

export interface InactivityPeriod {
  startedAt: string;
  endedAt: string | null;
}

export const DEFAULT_INACTIVITY_POLICY: InactivityPolicy = {
  enabled: false,
  timeoutSeconds: 600,
  heartbeatIntervalSeconds: 600,
  idleClockOutEnabled: true,
  idleClockOutSeconds: 600,
  breakReasons: [],
};

export interface InactivityState {
  policy: InactivityPolicy;
  loaded: boolean;
  open: InactivityPeriod | null;
  queue: InactivityPeriod[];
  setPolicy(policy: InactivityPolicy): void;
  reset(): void;
}

export const useInactivityStore = create<InactivityState>()((set) => ({
  policy: DEFAULT_INACTIVITY_POLICY,
  loaded: false,
  open: null,
  queue: [],
  setPolicy: (policy) => set({ policy, loaded: true }),
  reset: () => set({ policy: DEFAULT_INACTIVITY_POLICY, loaded: false, open: null, queue: [] }),
}));

// Closes the open period as ended `idleSeconds` ago.
export function closeInactivityPeriod(_idleSeconds: number): void {}

// Sends the queued closed periods to the service.
export async function flushInactivityPeriods(): Promise<void> {}

// Drops the open period without recording it.
export function discardOpenInactivityPeriod(): void {
  useInactivityStore.setState({ open: null });
}
