// Plain rules about tasks: keys, states and labels, the word search, the list groups and the
// messages shown when a task call fails.
import { hasErrorCode, isApiError } from "../api/client";
import { now } from "../lib/clock";
import { asNumber, asRecord, asText, type Json } from "../lib/json";
import { localDate } from "../lib/serverTime";

export type Task = Json;
export type TaskState = "active" | "review" | "done";

export const PROJECT_PREFIX = "project:";

export function taskKey(task: Task): string {
  const id = String(task.id ?? "");
  return task.is_project_task === true ? PROJECT_PREFIX + id : id;
}

export function isProjectKey(key: string): boolean {
  return key.startsWith(PROJECT_PREFIX);
}

export function taskState(task: Task): TaskState {
  if (task.is_project_task === true) return task.is_done_column === true ? "done" : "active";
  if (task.status === "done") return "done";
  if (task.status === "in_review") return "review";
  return "active";
}

const STATUS_LABELS: Record<string, string> = {
  todo: "To do",
  in_progress: "In progress",
  in_review: "Pending approval",
  done: "Done",
};

export function statusLabel(status: unknown): string {
  const s = asText(status);
  if (!s) return "To do";
  return STATUS_LABELS[s] ?? s.replace(/_/g, " ");
}

export function stateLabel(task: Task): string {
  if (task.is_project_task === true) return asText(task.column_name) || statusLabel(task.status);
  return statusLabel(task.status);
}

export function trackedMinutes(task: Task | null | undefined): number {
  return asNumber(task?.my_tracked_minutes) ?? asNumber(task?.total_tracked_minutes) ?? 0;
}

// Seconds the running timer has run, from its start time.
export function runningSeconds(start: number | null): number {
  return start === null ? 0 : Math.max(0, Math.floor((now() - start) / 1000));
}

export function personName(first: unknown, last: unknown): string {
  return [asText(first), asText(last)].filter((p) => p && p.trim()).join(" ");
}

export function assigneeName(task: Task): string {
  return personName(task.assigned_first_name, task.assigned_last_name);
}

export function assigneeId(task: Task): string | null {
  const id = task.assignee_id ?? task.assigned_to;
  return id === null || id === undefined || id === "" ? null : String(id);
}

// Each of the query's first six words must occur somewhere in the searched fields.
export function matchesWords(query: string, fields: unknown[]): boolean {
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean).slice(0, 6);
  if (words.length === 0) return true;
  const text = fields
    .map((f) => (typeof f === "string" || typeof f === "number" ? String(f) : ""))
    .join(" ")
    .toLowerCase();
  return words.every((w) => text.includes(w));
}

export type DueGroup = "Overdue" | "Due today" | "Upcoming" | "No due date";

const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

// The calendar day a due date names: a date-only text as written, a time by its local day.
function dueDay(value: unknown): string {
  const text = asText(value) ?? "";
  if (text.length <= 10) return text;
  const d = parseTaskDate(text);
  return d ? localDate(d.getTime()) : text.slice(0, 10);
}

// Compared by calendar date text, against today's local date.
export function dueGroup(task: Task, nowMs: number): DueGroup {
  const due = dueDay(task.due_date);
  if (!DATE_RE.test(due)) return "No due date";
  const today = localDate(nowMs);
  if (due < today) return "Overdue";
  if (due === today) return "Due today";
  return "Upcoming";
}

// A date-only text names a calendar day; read it at UTC midnight and show it in UTC so it never
// slides to the day before.
export function parseTaskDate(value: unknown): Date | null {
  const text = asText(value);
  if (!text) return null;
  const day = text.slice(0, 10);
  if (DATE_RE.test(day) && text.length <= 10) {
    const d = new Date(`${day}T00:00:00Z`);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

function dateOnly(value: unknown): boolean {
  const text = asText(value);
  return !!text && text.length <= 10;
}

export function shortDate(value: unknown): string | null {
  const d = parseTaskDate(value);
  if (!d) return null;
  return d.toLocaleDateString("en-US", {
    month: "short",
    day: "numeric",
    ...(dateOnly(value) ? { timeZone: "UTC" } : {}),
  });
}

export function longDate(value: unknown): string | null {
  const d = parseTaskDate(value);
  if (!d) return null;
  return d.toLocaleDateString("en-US", {
    month: "short",
    day: "numeric",
    year: "numeric",
    ...(dateOnly(value) ? { timeZone: "UTC" } : {}),
  });
}

export function isPermissionRefusal(err: unknown): boolean {
  if (!isApiError(err)) return false;
  const body = asRecord(err.response?.data);
  if (hasErrorCode(body, "PERMISSION_DENIED") || body?.errorCode === "PERMISSION_DENIED") return true;
  const message = (asText(body?.message) ?? "").toLowerCase();
  return message.includes("you do not have permission") || message.includes("permission denied");
}

// The text for a failed task call, or null for a permission refusal (the caller just re-reads).
export function describeTaskError(err: unknown, fallback: string): string | null {
  if (isPermissionRefusal(err)) return null;
  const response = isApiError(err) ? err.response : undefined;
  const body = asRecord(response?.data);
  const own = (asText(body?.message) ?? asText(body?.error) ?? "").trim();
  if (own) return own;
  if (response?.status === 404) return "That task no longer exists. Refreshing the list.";
  if (response) return fallback;
  return "No connection to the server. Check your network and try again.";
}

export const PRIORITIES = ["low", "medium", "high", "urgent"] as const;

export function priorityLabel(priority: unknown): string {
  const p = asText(priority);
  if (!p) return "—";
  return p.charAt(0).toUpperCase() + p.slice(1).replace(/_/g, " ");
}

// Where a task's comments and attachments live.
export function taskBasePath(task: Task, id: string): string {
  const project = task.project_id;
  if (task.is_project_task === true && project !== null && project !== undefined && project !== "") {
    return `/projects/${encodeURIComponent(String(project))}/tasks/${encodeURIComponent(id)}`;
  }
  return `/tasks/${encodeURIComponent(id)}`;
}

export function listOf(value: unknown): Json[] {
  return Array.isArray(value) ? value.map(asRecord).filter((r): r is Json => r !== null) : [];
}
