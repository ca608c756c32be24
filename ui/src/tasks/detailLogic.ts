// Plain rules of the task detail: who may edit, tracked time, dependencies, ages, activity lines.
import { formatClock } from "../lib/format";
import { asNumber, asText } from "../lib/json";
import { parseServerTime } from "../lib/serverTime";
import { assigneeId, listOf, longDate, type Task } from "./taskLogic";

const idText = (v: unknown) => (v === null || v === undefined || v === "" ? null : String(v));

export function canEdit(task: Task): boolean {
  const viewer = idText(task.viewer_employee_id);
  if (viewer && (viewer === idText(task.created_by) || viewer === idText(task.reporter_id))) return true;
  return task.is_project_task === true && ["owner", "admin", "lead"].includes(String(task.viewer_project_role));
}

export function viewerMinutes(task: Task): number {
  const own = asNumber(task.my_tracked_minutes);
  if (own !== null) return own;
  const viewer = idText(task.viewer_employee_id);
  return listOf(task.time_entries)
    .filter((e) => !viewer || idText(e.employee_id) === viewer)
    .reduce((n, e) => n + (asNumber(e.duration_minutes) ?? 0), 0);
}

export function pendingDependencies(task: Task): Task[] {
  if (task.has_pending_dependencies !== true) return [];
  return listOf(task.dependencies).filter((d) => d.depends_on_is_done !== true);
}

export function ageOf(createdAt: unknown, nowMs: number): string {
  const text = asText(createdAt);
  if (!text || !Number.isFinite(Date.parse(text))) return "—";
  const at = parseServerTime(text);
  const s = Math.max(0, (nowMs - at) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return new Date(at).toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
}

function shownValue(field: string, value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  if (field === "due_date" || field === "start_date") return longDate(text) ?? text;
  return text;
}

export function activityLine(entry: Task): string {
  const who = asText(entry.first_name) || "Someone";
  if (entry.action === "created") return `${who} created this task`;
  const rawField = asText(entry.field) ?? "";
  const field = rawField.replace(/_/g, " ");
  const has = (v: unknown) => v !== null && v !== undefined && v !== "";
  const oldV = `"${shownValue(rawField, entry.old_value)}"`;
  const newV = `"${shownValue(rawField, entry.new_value)}"`;
  if (!has(entry.old_value)) return `${who} set ${field} to ${newV}`;
  if (!has(entry.new_value)) return `${who} cleared ${field} (was ${oldV})`;
  return `${who} changed ${field} from ${oldV} to ${newV}`;
}

// Tracked time of a timer or an entry, in seconds.
export const formatTimer = (seconds: number): string => formatClock(seconds);

export const DEPENDENCY_TEXT = "You cannot start this task because some dependent tasks are still pending.";
export const NOT_ASSIGNEE_TEXT = "Only the assignee can track time on this task.";

// Why this viewer cannot start the task's timer, or null when they can. Offered controls are
// disabled with this as their tooltip rather than failing after the click.
export function startRefusal(task: Task, viewerFallback: string | null): string | null {
  const viewer = asText(String(task.viewer_employee_id ?? "")) || viewerFallback;
  const assignee = assigneeId(task);
  if (viewer && assignee && viewer !== assignee) return NOT_ASSIGNEE_TEXT;
  const listed = Array.isArray(task.dependencies);
  if (task.has_pending_dependencies === true && (!listed || pendingDependencies(task).length > 0)) return DEPENDENCY_TEXT;
  return null;
}
