import { useEffect, useState } from "react";
import { apiClient } from "../../api/client";
import { asNumber, asText, dataOf } from "../../lib/json";
import { useTaskTimerStore } from "../../stores/useTaskTimerStore";
import { formatTimer } from "../detailLogic";
import { openLinkInBrowser } from "../links";
import { sanitizeDescription } from "../sanitize";
import { assigneeName, describeTaskError, listOf, longDate, personName, priorityLabel, shortDate, statusLabel, type Task, type TaskState } from "../taskLogic";
import type { Change } from "./change";

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </>
  );
}

function Assignee({ task, editing, onPick }: { task: Task; editing: boolean; onPick(id: string): Promise<void> }) {
  const employees = useTaskTimerStore((s) => s.employees);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [people, setPeople] = useState<Task[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const project = task.is_project_task === true ? asText(String(task.project_id ?? "")) : null;
  const searching = open || editing;
  useEffect(() => {
    if (!searching || !project) return;
    apiClient.get(`/projects/${encodeURIComponent(project)}/assignables`).then(
      (res) => setPeople(listOf(dataOf(res.data))),
      (err: unknown) => setLoadError(describeTaskError(err, "Could not load this project’s people.")),
    );
  }, [searching, project]);
  const candidates = (project ? (people ?? []) : employees).filter((p) => personName(p.first_name, p.last_name).toLowerCase().includes(query.trim().toLowerCase()));
  if (!searching) {
    return (
      <button type="button" className="ghost small" onClick={() => setOpen(true)}>
        {assigneeName(task) || "—"}
      </button>
    );
  }
  return (
    <div className="assignee-search">
      <input placeholder="Search..." aria-label="Search..." value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul className="pick-list">
        {candidates.slice(0, 8).map((p) => (
          <li key={String(p.id)}>
            <button
              type="button"
              className="ghost small"
              onClick={() => {
                setOpen(false);
                void onPick(String(p.id));
              }}
            >
              {personName(p.first_name, p.last_name) || "—"} <span className="muted">{asText(project ? p.label_suffix : p.employee_code) ?? ""}</span>
              {project && p.type === "external_share" && <span className="chip">external</span>}
            </button>
          </li>
        ))}
      </ul>
      {project && candidates.length === 0 && <p className="muted small">{loadError ?? (people && people.length ? "No match in this project." : "This project has no members yet.")}</p>}
    </div>
  );
}

// The description, the task's fields (status, priority and assignee changed in place) and the time
// tracked on it.
export function DetailsTab({
  task,
  entries,
  id,
  base,
  state,
  columns,
  editing,
  busy,
  change,
}: {
  task: Task;
  entries: Task[];
  id: string;
  base: string;
  state: TaskState;
  columns: Task[] | null;
  editing: boolean;
  busy: boolean;
  change: Change;
}) {
  const isProject = task.is_project_task === true;
  const description = sanitizeDescription(task.description);
  const doneStarts = entries
    .map((e) => asText(e.started_at))
    .filter((t): t is string => !!t)
    .sort();
  const doneEnds = entries
    .map((e) => asText(e.ended_at))
    .filter((t): t is string => !!t)
    .sort();
  const totalMinutes = entries.reduce((n, e) => n + (asNumber(e.duration_minutes) ?? 0), 0);
  return (
    <>
      <h4>Description</h4>
      {description ? <div className="description" onClick={openLinkInBrowser} dangerouslySetInnerHTML={{ __html: description }} /> : <p className="muted">—</p>}
      <dl className="rows">
        <Row label="Status">
          {isProject ? (
            <select
              aria-label="Status"
              value={String(task.column_id ?? "")}
              disabled={busy}
              onChange={(e) => {
                const columnId = e.target.value;
                void change(() => apiClient.patch(`${base}`, { columnId }), "Could not change the status.");
              }}
            >
              {(columns ?? [{ id: task.column_id, name: task.column_name }]).map((c) => (
                <option key={String(c.id)} value={String(c.id ?? "")}>
                  {asText(c.name) ?? "—"}
                </option>
              ))}
            </select>
          ) : state === "review" ? (
            <span title="Waiting for approval — withdraw it to make changes">Pending approval</span>
          ) : (
            <select
              aria-label="Status"
              value={["todo", "in_progress", "done"].includes(String(task.status)) ? String(task.status) : "todo"}
              disabled={busy}
              onChange={(e) => {
                const status = e.target.value;
                void change(() => apiClient.patch(`/tasks/${encodeURIComponent(id)}`, { status }), "Could not change the status.");
              }}
            >
              {["todo", "in_progress", "done"].map((s) => (
                <option key={s} value={s}>
                  {statusLabel(s)}
                </option>
              ))}
            </select>
          )}
        </Row>
        <Row label="Priority">{priorityLabel(task.priority)}</Row>
        <Row label="Assigned To">
          <Assignee
            task={task}
            editing={editing}
            onPick={async (assignedTo) => {
              await change(() => apiClient.patch(`/tasks/${encodeURIComponent(id)}`, { assignedTo }), "Could not reassign this task.");
            }}
          />
        </Row>
        <Row label="Created By">{personName(task.created_first_name, task.created_last_name) || "—"}</Row>
        {state === "done" ? (
          <>
            <Row label="Start Date">{longDate(doneStarts[0]) ?? "—"}</Row>
            <Row label="End Date">{longDate(doneEnds[doneEnds.length - 1]) ?? "—"}</Row>
            {totalMinutes > 0 && <Row label="Total Time">{formatTimer(totalMinutes * 60)}</Row>}
          </>
        ) : (
          <>
            <Row label="Start Date">{longDate(task.start_date) ?? "—"}</Row>
            <Row label="Due Date">{longDate(task.due_date) ?? "—"}</Row>
          </>
        )}
        <Row label="Created">{longDate(task.created_at) ?? "—"}</Row>
      </dl>
      {entries.length > 0 && (
        <>
          <h4>Time Tracked</h4>
          <ul className="plain">
            {entries.map((e) => (
              <li key={String(e.id)} className="num small">
                {shortDate(e.started_at) ?? "—"} · {asText(e.ended_at) ? formatTimer((asNumber(e.duration_minutes) ?? 0) * 60) : "Running..."}
              </li>
            ))}
          </ul>
        </>
      )}
    </>
  );
}
