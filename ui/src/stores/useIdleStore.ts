import { create } from "zustand";
import { now } from "../lib/clock";
import { persistent } from "../lib/storage";

// The arming outlives the page: a page that dies while the user is away and comes back must
// still clock them in on their return. Every way out of a session disarms it.
const ARMED_KEY = "idle_clock_out_armed";

export interface IdleState {
  idleSeconds: number;
  lastCheckedAt: number;
  // An automatic clock-in is armed.
  idleClockOut: boolean;
  setIdle(seconds: number): void;
  setIdleClockOut(armed: boolean): void;
}

export const useIdleStore = create<IdleState>()((set) => ({
  idleSeconds: 0,
  lastCheckedAt: 0,
  idleClockOut: persistent.get(ARMED_KEY) === "1",
  setIdle: (seconds) => set({ idleSeconds: seconds, lastCheckedAt: now() }),
  setIdleClockOut: (armed) => {
    if (armed) persistent.set(ARMED_KEY, "1");
    else persistent.remove(ARMED_KEY);
    set({ idleClockOut: armed });
  },
}));
