import { create } from "zustand";

export type Tab = "tasks" | "regularise" | "week" | "profile";

export interface TabState {
  tab: Tab;
  setTab(tab: Tab): void;
}

export const useTabStore = create<TabState>()((set) => ({
  tab: "tasks",
  setTab: (tab) => set({ tab }),
}));
