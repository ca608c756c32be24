import { create } from "zustand";
import { apiClient } from "../api/client";
import { pushActiveTask } from "../native/sync";

// Task lists, the one running task timer and the employee directory. The task operations are
// filled in with the tasks screen; sign-out and clock-out already rely on the fields below.
export interface TaskTimerState {
  activeTaskId: string | null;
  activeTimerStart: number | null;
  myTasks: unknown[];
  assignedTasks: unknown[];
  loadingTasks: boolean;
  tasksError: string | null;
  employees: unknown[];
  fetchActiveTimer(): Promise<void>;
  stopTimer(taskKey: string, timeoutMs?: number): Promise<void>;
  resetTasks(): void;
}

// Service paths take the task id without the "project:" prefix of a project task's key.
export function realTaskId(taskKey: string): string {
  return taskKey.startsWith("project:") ? taskKey.slice("project:".length) : taskKey;
}

const initialTasks = {
  activeTaskId: null,
  activeTimerStart: null,
  myTasks: [],
  assignedTasks: [],
  loadingTasks: false,
  tasksError: null,
  employees: [],
};

export const useTaskTimerStore = create<TaskTimerState>()((set) => ({
  ...initialTasks,
  fetchActiveTimer: async () => {},
  stopTimer: async (taskKey, timeoutMs) => {
    await apiClient.post(
      `/tasks/${encodeURIComponent(realTaskId(taskKey))}/time-entries/stop`,
      undefined,
      timeoutMs ? { timeoutMs } : undefined,
    );
    set({ activeTaskId: null, activeTimerStart: null });
    pushActiveTask(null);
  },
  resetTasks: () => set({ ...initialTasks }),
}));
