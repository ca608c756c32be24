import { create } from "zustand";

// The wrong-desktop-app gate: the first verdict's details stay until cleared.
export interface AppGateState {
  blocked: boolean;
  details: unknown;
  message: string | null;
  setBlocked(details: unknown, message: string | null): void;
  clear(): void;
}

export const useAppGateStore = create<AppGateState>()((set, get) => ({
  blocked: false,
  details: null,
  message: null,
  setBlocked: (details, message) => {
    if (get().blocked) return;
    set({ blocked: true, details: details ?? null, message: message ?? null });
  },
  clear: () => set({ blocked: false, details: null, message: null }),
}));
