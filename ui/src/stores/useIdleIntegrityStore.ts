import { create } from "zustand";

// The synthetic-presence verdict: set by the activity detectors, acted on by the idle warning.
export type IntegrityReason = "frozen-screen" | "periodic-input";

export interface IdleIntegrityState {
  syntheticSuspected: boolean;
  reason: IntegrityReason | null;
  frozenSinceMs: number | null;
  snoozeUntilMs: number;
  setSuspected(reason: IntegrityReason, sinceMs: number): void;
  clearSuspected(): void;
  snooze(untilMs: number): void;
}

export const useIdleIntegrityStore = create<IdleIntegrityState>()((set) => ({
  syntheticSuspected: false,
  reason: null,
  frozenSinceMs: null,
  snoozeUntilMs: 0,
  setSuspected: (reason, sinceMs) =>
    set((s) => ({
      syntheticSuspected: true,
      reason,
      frozenSinceMs: s.frozenSinceMs === null ? sinceMs : Math.min(s.frozenSinceMs, sinceMs),
    })),
  clearSuspected: () => set({ syntheticSuspected: false, reason: null, frozenSinceMs: null }),
  snooze: (untilMs) => set({ syntheticSuspected: false, reason: null, frozenSinceMs: null, snoozeUntilMs: untilMs }),
}));
