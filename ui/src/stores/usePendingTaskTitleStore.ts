import { create } from "zustand";

// A title chosen in the idle warning ("[Call]", "[Meeting]"); the task list opens its new-task
// editor with it once.
export interface PendingTaskTitleState {
  pendingTitle: string | null;
  setPendingTitle(title: string | null): void;
  consume(): string | null;
}

export const usePendingTaskTitleStore = create<PendingTaskTitleState>()((set, get) => ({
  pendingTitle: null,
  setPendingTitle: (title) => set({ pendingTitle: title }),
  consume: () => {
    const title = get().pendingTitle;
    set({ pendingTitle: null });
    return title;
  },
}));
