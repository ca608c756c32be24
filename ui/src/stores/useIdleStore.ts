import { create } from "zustand";
import { now } from "../lib/clock";

export interface IdleState {
  idleSeconds: number;
  lastCheckedAt: number;
  // An automatic clock-in is armed; memory only, so nothing is armed after a restart.
  idleClockOut: boolean;
  setIdle(seconds: number): void;
  setIdleClockOut(armed: boolean): void;
}

export const useIdleStore = create<IdleState>()((set) => ({
  idleSeconds: 0,
  lastCheckedAt: 0,
  idleClockOut: false,
  setIdle: (seconds) => set({ idleSeconds: seconds, lastCheckedAt: now() }),
  setIdleClockOut: (armed) => set({ idleClockOut: armed }),
}));
