import { create } from "zustand";
import { onSessionEnd } from "../lib/session";

// Full window versus mini timer. A screen that must be seen whole holds the full window under
// its tag while it shows; the shell reacts to `pulse` and `locks`. `mini` and `userExpanded`
// are the shell's own state of the window.
export interface WindowModeState {
  pulse: number;
  locks: string[];
  mini: boolean;
  userExpanded: boolean;
  requestFullWindow(): void;
  holdFullWindow(tag: string): void;
  releaseFullWindow(tag: string): void;
  reset(): void;
}

export const useWindowModeStore = create<WindowModeState>()((set) => ({
  pulse: 0,
  locks: [],
  mini: false,
  userExpanded: false,
  requestFullWindow: () => set((s) => ({ pulse: s.pulse + 1 })),
  holdFullWindow: (tag) => set((s) => (s.locks.includes(tag) ? s : { locks: [...s.locks, tag] })),
  releaseFullWindow: (tag) => set((s) => ({ locks: s.locks.filter((t) => t !== tag) })),
  reset: () => set({ locks: [] }),
}));

// A stored session that is not restored leaves the window's holds as they are.
onSessionEnd("windowMode", (reason) => {
  if (reason !== "dropped") useWindowModeStore.getState().reset();
});
