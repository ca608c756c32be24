import { create } from "zustand";

export interface BlockedAppTarget {
  matchedValue: string;
  appName: string;
  pid: number; // 0: not established, nothing is terminated
  windowTitle: string;
}

// The blocked application being warned about. A running warning is never replaced.
export interface BlockedAppState {
  target: BlockedAppTarget | null;
  show(target: BlockedAppTarget): void;
  clear(): void;
}

export const useBlockedAppStore = create<BlockedAppState>()((set, get) => ({
  target: null,
  show: (target) => {
    if (!get().target) set({ target });
  },
  clear: () => set({ target: null }),
}));
