// Mount points for pieces that live in other folders (tracking, policy, regularisation,
// biometrics). Each slot renders its feature's component; until a feature lands its slot is
// empty. To fill one, import the feature's component here and return it from the slot.
import { create } from "zustand";
import { chunkScreen } from "./chunkScreen";
import { BiometricSwipeHint } from "../biometric/SwipeHint";
import { PolicyRoot } from "../policy/PolicyRoot";
import { BreakChip, BreakLine } from "../regularization/BreakTimeSummary";
import { RegularizationAlert } from "../regularization/RegularizationAlert";
import { RegularizationApprovedBanner } from "../regularization/RegularizationApprovedBanner";
import { TodaysBreaks } from "../regularization/TodaysBreaks";
import { usePendingTaskTitleStore } from "../stores/usePendingTaskTitleStore";
import { ScreenRecordingBanner } from "../tracking/ScreenRecordingBanner";

// Workers that stay mounted in the main shell besides tracking (TrackingRoot): the blocking
// enforcer and the regularisation alert.
export const BlockingEnforcerSlot = PolicyRoot;
export const RegularisationAlertSlot = RegularizationAlert;

// Screen parts.
export const ScreenRecordingBannerSlot = ScreenRecordingBanner;
export const RegularizationApprovedBannerSlot = RegularizationApprovedBanner;
export const TodaysBreaksSlot = () => <TodaysBreaks />;
export const TodaysInactivityPeriodsSlot = () => <TodaysBreaks hideWhenEmpty />;
export const BreakChipSlot = BreakChip;
export const BreakLineSlot = BreakLine;
export const BiometricSwipeHintSlot = BiometricSwipeHint;
// Loaded when opened.
export const BiometricScreenSlot = chunkScreen(() => import("../biometric/BiometricDevices").then((m) => m.BiometricDevices));

// Whether the biometric screen has been opened from home or profile.
export const useBiometricScreenStore = create<{ open: boolean; setOpen(open: boolean): void }>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));

// A task title the idle warning chose for a new task; the create form opens with it once.
export function usePendingTaskTitle(): { title: string | null; take(): void } {
  const title = usePendingTaskTitleStore((s) => s.pendingTitle);
  return { title, take: () => void usePendingTaskTitleStore.getState().consume() };
}
