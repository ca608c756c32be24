import { create } from "zustand";
import { apiClient, isApiError } from "../api/client";
import { now } from "../lib/clock";
import { currentSession, onSessionEnd, sessionEnded } from "../lib/session";
import { asRecord, asText, dataOf } from "../lib/json";
import { parseServerTime } from "../lib/serverTime";
import { pushActiveTask } from "../native/sync";
import { PROJECT_PREFIX, listOf, type Task } from "../tasks/taskLogic";

// Task lists, the one running task timer and the employee directory.
export interface StopTimerOptions {
  complete?: boolean;
  timeoutMs?: number;
  // Sign-out and closing need no fresh lists.
  skipRefresh?: boolean;
}

export interface TaskTimerState {
  activeTaskId: string | null;
  activeTimerStart: number | null;
  myTasks: Task[];
  assignedTasks: Task[];
  loadingTasks: boolean;
  tasksError: string | null;
  employees: Task[];
  fetchTasks(): Promise<void>;
  fetchEmployees(): Promise<void>;
  fetchActiveTimer(): Promise<void>;
  startTimer(taskKey: string): Promise<void>;
  stopTimer(taskKey: string, options?: StopTimerOptions): Promise<void>;
  completeTask(taskKey: string): Promise<void>;
  reopenTask(taskKey: string): Promise<void>;
  withdrawApproval(taskKey: string): Promise<void>;
  resetTasks(): void;
}

// Service paths take the task id without the "project:" prefix of a project task's key.
export function realTaskId(taskKey: string): string {
  return taskKey.startsWith(PROJECT_PREFIX) ? taskKey.slice(PROJECT_PREFIX.length) : taskKey;
}

const taskPath = (key: string) => `/tasks/${encodeURIComponent(realTaskId(key))}`;

const initialTasks = {
  activeTaskId: null,
  activeTimerStart: null,
  myTasks: [],
  assignedTasks: [],
  loadingTasks: false,
  tasksError: null,
  employees: [],
};

const MAX_TIMER_MS = 24 * 3600 * 1000;

const LISTS = [
  { path: "/tasks?tab=my&limit=200", label: "my tasks", project: false },
  { path: "/tasks?tab=assigned&limit=200", label: "assigned tasks", project: false },
  { path: "/tasks/project-tasks?tab=my&limit=200", label: "my project tasks", project: true },
  { path: "/tasks/project-tasks?tab=assigned&limit=200", label: "assigned project tasks", project: true },
] as const;

const statusOf = (err: unknown) => (isApiError(err) && err.response ? err.response.status : "network");
const bodyOf = (err: unknown) => (isApiError(err) ? (err.response?.data ?? null) : null);

function headerValue(headers: Record<string, string> | undefined, name: string): string | null {
  for (const [k, v] of Object.entries(headers ?? {})) if (k.toLowerCase() === name) return v;
  return null;
}

// Own tasks first; a project task whose id an own task already has is left out.
function mergeLists(plain: Task[], project: Task[]): Task[] {
  const ids = new Set(plain.map((t) => String(t.id)));
  return [...plain, ...project.filter((t) => !ids.has(String(t.id)))];
}

let activeTimerRead: { session: number; read: Promise<void> } | null = null;

export const useTaskTimerStore = create<TaskTimerState>()((set, get) => {
  async function readActiveTimer(): Promise<void> {
    const session = currentSession();
    try {
      const res = await apiClient.get("/tasks/me/active-timer");
      if (sessionEnded(session)) return;
      const timer = asRecord(dataOf(res.data));
      const id = timer ? timer.task_id : null;
      if (!timer || id === null || id === undefined || id === "") {
        set({ activeTaskId: null, activeTimerStart: null });
        pushActiveTask(null);
        return;
      }
      const dateHeader = headerValue(res.headers, "date");
      const serviceNow = dateHeader && Number.isFinite(Date.parse(dateHeader)) ? Date.parse(dateHeader) : now();
      const startedAt = parseServerTime(asText(timer.started_at));
      const elapsed = Math.min(MAX_TIMER_MS, Math.max(0, serviceNow - startedAt));
      let project = timer.is_project_task === true;
      if (timer.is_project_task === undefined) {
        const { myTasks, assignedTasks } = get();
        project = [...myTasks, ...assignedTasks].some((t) => String(t.id) === String(id) && t.is_project_task === true);
      }
      const key = project ? PROJECT_PREFIX + String(id) : String(id);
      const current = get();
      if (current.activeTaskId === key && current.activeTimerStart !== null) {
        pushActiveTask(key);
        return;
      }
      set({ activeTaskId: key, activeTimerStart: now() - elapsed });
      pushActiveTask(key);
    } catch {
      // a failed read changes nothing
    }
  }

  const fetchTasks = async () => {
    const session = currentSession();
    set({ loadingTasks: true });
    try {
      const failed: (string | null)[] = LISTS.map(() => null);
      const results = await Promise.all(
        LISTS.map(async (list, i) => {
          try {
            const res = await apiClient.get(list.path);
            const tasks = listOf(dataOf(res.data));
            return list.project ? tasks.map((t) => ({ ...t, is_project_task: true })) : tasks;
          } catch (err) {
            const status = statusOf(err);
            failed[i] = status === "network" ? list.label : `${list.label} (${status})`;
            console.error("[Tasks] fetch failed:", list.path, status, bodyOf(err));
            return [];
          }
        }),
      );
      if (sessionEnded(session)) return;
      const missing = failed.filter((f): f is string => f !== null);
      set({
        myTasks: mergeLists(results[0], results[2]),
        assignedTasks: mergeLists(results[1], results[3]),
        tasksError: missing.length ? `Couldn't load ${missing.join(" and ")}. Some tasks may be missing.` : null,
      });
    } catch {
      set({ tasksError: "Could not load tasks. Check your connection and retry." });
    } finally {
      if (!sessionEnded(session)) set({ loadingTasks: false });
    }
  };

  const stopTimer = async (taskKey: string, options: StopTimerOptions = {}) => {
    const config = options.timeoutMs ? { timeoutMs: options.timeoutMs } : undefined;
    const session = currentSession();
    try {
      await apiClient.post(`${taskPath(taskKey)}/time-entries/stop`, undefined, config);
    } catch (err) {
      console.error("[Timer] stop failed:", taskKey, statusOf(err), bodyOf(err));
      throw err;
    }
    if (sessionEnded(session)) return;
    // The service has stopped the timer whatever becomes of the status change.
    set({ activeTaskId: null, activeTimerStart: null });
    pushActiveTask(null);
    try {
      if (options.complete) await apiClient.patch(taskPath(taskKey), { status: "done" }, config);
    } finally {
      if (!options.skipRefresh && !sessionEnded(session)) void fetchTasks();
    }
  };

  return {
    ...initialTasks,
    fetchTasks,

    fetchEmployees: async () => {
      const session = currentSession();
      try {
        const res = await apiClient.get("/employees?limit=200&status=active");
        if (sessionEnded(session)) return;
        const data = dataOf(res.data);
        const list = Array.isArray(data) ? data : asRecord(data)?.employees;
        set({ employees: listOf(list) });
      } catch {
        // the directory only feeds the assignee search
      }
    },

    fetchActiveTimer: () => {
      const session = currentSession();
      if (activeTimerRead?.session === session) return activeTimerRead.read;
      const flight = {
        session,
        read: readActiveTimer().finally(() => {
          if (activeTimerRead === flight) activeTimerRead = null;
        }),
      };
      activeTimerRead = flight;
      return flight.read;
    },

    startTimer: async (taskKey) => {
      const session = currentSession();
      const running = get().activeTaskId;
      if (running && running !== taskKey) await stopTimer(running);
      try {
        await apiClient.post(`${taskPath(taskKey)}/time-entries/start`);
      } catch (err) {
        console.error("[Timer] start failed:", taskKey, statusOf(err), bodyOf(err));
        throw err;
      }
      if (sessionEnded(session)) return;
      set({ activeTaskId: taskKey, activeTimerStart: now() });
      pushActiveTask(taskKey);
    },

    stopTimer,

    completeTask: async (taskKey) => {
      if (get().activeTaskId === taskKey) {
        await stopTimer(taskKey, { complete: true });
        return;
      }
      await apiClient.patch(taskPath(taskKey), { status: "done" });
      await fetchTasks();
    },

    reopenTask: async (taskKey) => {
      await apiClient.patch(taskPath(taskKey), { status: "in_progress" });
      await fetchTasks();
    },

    withdrawApproval: async (taskKey) => {
      await apiClient.post(`${taskPath(taskKey)}/approval/withdraw`);
      await fetchTasks();
    },

    resetTasks: () => set({ ...initialTasks }),
  };
});

onSessionEnd("tasks", () => useTaskTimerStore.getState().resetTasks());

export function findTask(key: string | null): Task | null {
  if (!key) return null;
  const { myTasks, assignedTasks } = useTaskTimerStore.getState();
  const project = key.startsWith(PROJECT_PREFIX);
  const id = realTaskId(key);
  return [...myTasks, ...assignedTasks].find((t) => String(t.id) === id && (t.is_project_task === true) === project) ?? null;
}
