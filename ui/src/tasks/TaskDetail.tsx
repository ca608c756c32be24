import { PriorityField } from "./PriorityField";
import { useCallback, useEffect, useState } from "react";
import { apiClient, isApiError } from "../api/client";
import { Dialog } from "../components/Dialog";
import { Spinner } from "../components/Spinner";
import { ErrorLine } from "../components/Tile";
import { now } from "../lib/clock";
import { formatTimeOfDay } from "../lib/format";
import { asNumber, asRecord, asText, dataOf } from "../lib/json";
import { parseServerTime } from "../lib/serverTime";
import { useTimedValue } from "../lib/useTimedValue";
import { realTaskId, useTaskTimerStore } from "../stores/useTaskTimerStore";
import { useAuthStore } from "../stores/useAuthStore";
import { DEPENDENCY_TEXT, activityLine, ageOf, canEdit, formatTimer, pendingDependencies, startRefusal, viewerMinutes } from "./detailLogic";
import { attachmentUrl, openLinkInBrowser } from "./links";
import { sanitizeDescription } from "./sanitize";
import {
  assigneeName,
  describeTaskError,
  isPermissionRefusal,
  isProjectKey,
  listOf,
  longDate,
  personName,
  priorityLabel,
  runningSeconds,
  shortDate,
  stateLabel,
  statusLabel,
  taskBasePath,
  taskState,
  type Task,
} from "./taskLogic";
import { DismissIcon, FileIcon, IconButton, ImageIcon, LinkIcon, PdfIcon } from "../components/icons";

type DetailTab = "Details" | "Comments" | "Files" | "Time" | "Activity";

const initials = (first: unknown, last: unknown) =>
  ((asText(first)?.[0] ?? "") + (asText(last)?.[0] ?? "")).toUpperCase() || "?";

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </>
  );
}

function TimerBox({ task, taskKey, viewerId, onChanged }: { task: Task; taskKey: string; viewerId: string | null; onChanged(): void }) {
  const { activeTaskId, activeTimerStart } = useTaskTimerStore();
  const running = activeTaskId === taskKey;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const tracked = viewerMinutes(task);
  const run = async (fn: () => Promise<void>, fallback: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (err) {
      setError(asText(asRecord(isApiError(err) ? err.response?.data : null)?.message) || (err instanceof Error && err.message) || fallback);
    } finally {
      setBusy(false);
      onChanged();
      void useTaskTimerStore.getState().fetchTasks();
    }
  };
  const refusal = startRefusal(task, viewerId);
  const start = () => {
    if (refusal) return;
    void run(() => useTaskTimerStore.getState().startTimer(taskKey), "Failed to start timer");
  };
  const secs = useTimedValue(() => (running ? runningSeconds(activeTimerStart) : 0), 1000, running ? activeTimerStart : null);
  return (
    <section className="card timer-box">
      {running ? (
        <>
          <div className="timer-big num">{formatTimer(tracked * 60 + secs)}</div>
          {tracked > 0 && (
            <p className="muted small num">
              ({formatTimer(tracked * 60)} + {formatTimer(secs)})
            </p>
          )}
          <div className="dialog-actions">
            <button type="button" disabled={busy} onClick={() => void run(() => useTaskTimerStore.getState().stopTimer(taskKey), "Could not stop the timer.")}>
              Stop
            </button>
            <button
              type="button"
              className="primary"
              disabled={busy}
              onClick={() => void run(() => useTaskTimerStore.getState().stopTimer(taskKey, { complete: true }), "Could not mark this task complete.")}
            >
              Complete
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="muted">{tracked > 0 ? `${formatTimer(tracked * 60)} tracked` : "Track time on this task"}</p>
          <button type="button" className="primary" disabled={busy || !!refusal} title={refusal ?? undefined} onClick={start}>
            Start Timer
          </button>
          {/* The dependency banner above already says why; the assignee rule is said here once. */}
          {refusal && refusal !== DEPENDENCY_TEXT && <p className="muted small">{refusal}</p>}
        </>
      )}
      <ErrorLine text={error} />
    </section>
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
  const candidates = (project ? (people ?? []) : employees).filter((p) =>
    personName(p.first_name, p.last_name).toLowerCase().includes(query.trim().toLowerCase()),
  );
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
              {personName(p.first_name, p.last_name) || "—"}{" "}
              <span className="muted">{asText(project ? p.label_suffix : p.employee_code) ?? ""}</span>
              {project && p.type === "external_share" && <span className="chip">external</span>}
            </button>
          </li>
        ))}
      </ul>
      {project && candidates.length === 0 && (
        <p className="muted small">{loadError ?? (people && people.length ? "No match in this project." : "This project has no members yet.")}</p>
      )}
    </div>
  );
}

export function TaskDetail({ taskKey, onClose }: { taskKey: string; onClose(): void }) {
  const id = realTaskId(taskKey);
  const viewerId = useAuthStore((s) => asText(String(s.user?.employee?.id ?? "")) || null);
  const [task, setTask] = useState<Task | null>(null);
  const [failed, setFailed] = useState(false);
  const [columns, setColumns] = useState<Task[] | null>(null);
  const [tab, setTab] = useState<DetailTab>("Details");
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Task | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [busy, setBusy] = useState(false);
  const [comment, setComment] = useState("");
  const [editingComment, setEditingComment] = useState<{ id: string; text: string } | null>(null);
  const [deletingComment, setDeletingComment] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);

  const load = useCallback(async () => {
    try {
      const res = await apiClient.get(`/tasks/${encodeURIComponent(id)}`);
      const t = asRecord(dataOf(res.data));
      if (!t) throw new Error("no task");
      const full: Task = { ...t, is_project_task: isProjectKey(taskKey) || t.is_project_task === true };
      setTask(full);
      if (full.is_project_task && full.project_id) {
        apiClient.get(`/projects/${encodeURIComponent(String(full.project_id))}/columns`).then(
          (r) => setColumns(listOf(dataOf(r.data))),
          () => {},
        );
      }
    } catch (err) {
      console.error("[TaskDetail] failed to fetch task:", id, isApiError(err) ? err.response?.status : "network", isApiError(err) ? err.response?.data : null);
      setFailed(true);
    }
  }, [id, taskKey]);
  useEffect(() => void load(), [load]);

  const change = async (fn: () => Promise<unknown>, fallback: string, onRefused?: () => void) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await fn();
      return true;
    } catch (err) {
      const message = describeTaskError(err, fallback);
      if (message) setError(message);
      if (isPermissionRefusal(err)) onRefused?.();
      return false;
    } finally {
      setBusy(false);
      void load();
    }
  };

  // Escape undoes the innermost thing first: an open edit is cancelled before the sheet closes.
  const escape = () => {
    if (editingComment) setEditingComment(null);
    else if (editing) {
      setEditing(null);
      setError(null);
    } else onClose();
  };

  if (!task) {
    return (
      <Dialog title="Task details" onEscape={onClose} className="sheet">
        {failed ? <p className="error">Could not load this task.</p> : <Spinner />}
        <button type="button" data-autofocus onClick={onClose}>
          Close
        </button>
      </Dialog>
    );
  }

  const state = taskState(task);
  const isProject = task.is_project_task === true;
  const base = taskBasePath(task, id);
  const deps = pendingDependencies(task);
  const entries = listOf(task.time_entries);
  const comments = listOf(task.comments);
  const files = [...listOf(task.attachments).map((a) => ({ kind: "file" as const, a })), ...listOf(task.links).map((a) => ({ kind: "link" as const, a }))];
  const viewer = asText(String(task.viewer_employee_id ?? "")) || viewerId;
  const mine = entries.filter((e) => viewer && String(e.employee_id) === viewer);
  const description = sanitizeDescription(task.description);
  const doneStarts = entries.map((e) => asText(e.started_at)).filter((t): t is string => !!t).sort();
  const doneEnds = entries.map((e) => asText(e.ended_at)).filter((t): t is string => !!t).sort();
  const totalMinutes = entries.reduce((n, e) => n + (asNumber(e.duration_minutes) ?? 0), 0);

  const saveEdit = async () => {
    if (!editing) return;
    const title = (asText(editing.title) ?? "").trim();
    if (!title) return setError("A task needs a title.");
    const s = asText(editing.start_date) || null;
    const d = asText(editing.due_date) || null;
    if (isProject && s && d && s > d) return setError("The start date cannot be after the due date.");
    const ok = await change(
      () =>
        apiClient.patch(`/tasks/${encodeURIComponent(id)}`, {
          title,
          description: asText(editing.description) || null,
          priority: asText(editing.priority) || null,
          ...(isProject ? { startDate: s } : {}),
          dueDate: d,
        }),
      "Could not save your changes.",
      () => setEditing(null),
    );
    if (ok) setEditing(null);
  };

  const entryLine = (e: Task) => {
    const start = asText(e.started_at);
    const end = asText(e.ended_at);
    const day = start ? shortDate(start) : null;
    return `${day ?? "—"} · ${start ? formatTimeOfDay(parseServerTime(start)) : "—"} — ${end ? formatTimeOfDay(parseServerTime(end)) : "In Progress"}`;
  };
  const entryView = (e: Task) => (
    <li key={String(e.id)} className="entry">
      <div>
        <strong>{personName(e.first_name, e.last_name) || "—"}</strong>
        <span className="muted small"> {entryLine(e)}</span>
      </div>
      <span className="num small">{asText(e.ended_at) ? formatTimer((asNumber(e.duration_minutes) ?? 0) * 60) : "Running"}</span>
      <span className="chip">{asText(e.source) || "desktop"}</span>
    </li>
  );

  return (
    <Dialog title="Task details" onEscape={escape} className="sheet">
      <div className="sheet-head">
        <div className="chips">
          <span className={`chip state-${state}`}>{stateLabel(task)}</span>
          <span className="chip">{priorityLabel(task.priority)}</span>
          {!!(task.start_date || task.due_date) && (
            <span className="chip">
              {longDate(task.start_date) ?? "—"} → {longDate(task.due_date) ?? "—"}
            </span>
          )}
        </div>
        <div className="header-end">
          {canEdit(task) && !editing && (
            <>
              <button type="button" className="small" onClick={() => setEditing({ ...task })}>
                Edit
              </button>
              <button type="button" className="small" onClick={() => setConfirmDelete(true)}>
                Delete
              </button>
            </>
          )}
          <IconButton icon={DismissIcon} label="Close" size={18} data-autofocus onClick={onClose} />
        </div>
      </div>
      {editing ? (
        <div className="edit-form">
          <label>
            Title
            <input value={asText(editing.title) ?? ""} autoFocus onChange={(e) => setEditing({ ...editing, title: e.target.value })} />
          </label>
          <PriorityField value={asText(editing.priority) ?? "medium"} onChange={(priority) => setEditing({ ...editing, priority })} />
          {isProject && (
            <label>
              Start date
              <input type="date" value={(asText(editing.start_date) ?? "").slice(0, 10)} onChange={(e) => setEditing({ ...editing, start_date: e.target.value })} />
            </label>
          )}
          <label>
            Due date
            <input type="date" value={(asText(editing.due_date) ?? "").slice(0, 10)} onChange={(e) => setEditing({ ...editing, due_date: e.target.value })} />
          </label>
          <label>
            Description
            <textarea rows={4} value={asText(editing.description) ?? ""} onChange={(e) => setEditing({ ...editing, description: e.target.value })} />
          </label>
          <div className="dialog-actions">
            <button type="button" onClick={() => setEditing(null)}>
              Cancel
            </button>
            <button type="button" className="primary" disabled={busy} onClick={() => void saveEdit()}>
              Save
            </button>
          </div>
        </div>
      ) : (
        <h3 className="sheet-title">{asText(task.title) || "—"}</h3>
      )}
      <ErrorLine text={error} />
      {deps.length > 0 && (
        <section className="banner warn column">
          <strong>{DEPENDENCY_TEXT}</strong>
          <span>{deps.length === 1 ? "Complete this dependent task first:" : `Complete these ${deps.length} dependent tasks first:`}</span>
          <ul>
            {deps.slice(0, 5).map((d) => (
              <li key={String(d.id)}>
                {d.depends_on_task_number !== undefined && d.depends_on_task_number !== null ? `#${String(d.depends_on_task_number)} · ` : ""}
                {asText(d.depends_on_title) || "—"} {asText(d.depends_on_column_name) ? `(${asText(d.depends_on_column_name)})` : ""}
              </li>
            ))}
          </ul>
          {deps.length > 5 && <span>+{deps.length - 5} more</span>}
        </section>
      )}
      {state === "review" && !isProject && (
        <section className="banner warn column">
          <strong>Waiting for approval</strong>
          <span>You marked this done. It closes once every level of the approval chain approves, or comes back to you if an approver sends it back.</span>
          <button
            type="button"
            className="small"
            disabled={busy}
            onClick={() => void change(() => useTaskTimerStore.getState().withdrawApproval(taskKey), "Could not withdraw this task from approval.")}
          >
            {busy ? "Withdrawing…" : "Withdraw"}
          </button>
        </section>
      )}
      {state === "active" && <TimerBox task={task} taskKey={taskKey} viewerId={viewerId} onChanged={() => void load()} />}
      <div className="segmented small" role="tablist">
        {(["Details", "Comments", "Files", "Time", "Activity"] as DetailTab[]).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
            {t}
            {t === "Comments" && <span className="count">{comments.length}</span>}
          </button>
        ))}
      </div>
      <div className="sheet-body">
        {tab === "Details" && (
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
                  editing={!!editing}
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
        )}
        {tab === "Comments" && (
          <>
            {comments.length === 0 && <p className="muted">No comments yet</p>}
            <ul className="plain">
              {comments.map((c) => {
                const cid = String(c.id);
                const own = viewer !== null && String(c.employee_id) === viewer;
                return (
                  <li key={cid} className="comment">
                    <span className="avatar small">{initials(c.first_name, c.last_name)}</span>
                    <div>
                      <strong>{personName(c.first_name, c.last_name) || "—"}</strong>{" "}
                      <span className="muted small">{ageOf(c.created_at, now())}</span>
                      {editingComment?.id === cid ? (
                        <input
                          aria-label="Edit comment"
                          value={editingComment.text}
                          autoFocus
                          onChange={(e) => setEditingComment({ id: cid, text: e.target.value })}
                          onKeyDown={(e) => {
                            if (e.key === "Enter" && editingComment.text.trim()) {
                              const content = editingComment.text.trim();
                              setEditingComment(null);
                              void change(() => apiClient.patch(`${base}/comments/${encodeURIComponent(cid)}`, { content }), "Could not save your changes.");
                            }
                          }}
                        />
                      ) : (
                        <p className="comment-text">{asText(c.content) ?? ""}</p>
                      )}
                      {own && !editingComment && (
                        <span className="comment-actions">
                          <button type="button" className="ghost small" onClick={() => setEditingComment({ id: cid, text: asText(c.content) ?? "" })}>
                            Edit
                          </button>
                          <button
                            type="button"
                            className="ghost small"
                            onClick={() => setDeletingComment(cid)}
                          >
                            Delete
                          </button>
                        </span>
                      )}
                    </div>
                  </li>
                );
              })}
            </ul>
            <form
              className="comment-form"
              onSubmit={(e) => {
                e.preventDefault();
                const content = comment.trim();
                if (!content) return;
                setComment("");
                void change(() => apiClient.post(`${base}/comments`, { content }), "Could not post your comment.");
              }}
            >
              <input placeholder="Write a comment..." aria-label="Write a comment..." value={comment} onChange={(e) => setComment(e.target.value)} />
              <button type="submit" className="small" aria-label="Send">
                Send
              </button>
            </form>
          </>
        )}
        {tab === "Files" && (
          <>
            <label className="upload">
              <span className="button-like">{uploading ? "Uploading…" : "Upload file"}</span>
              <input
                type="file"
                hidden
                disabled={uploading}
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  if (!file) return;
                  const form = new FormData();
                  form.append("file", file);
                  setUploading(true);
                  apiClient
                    .post(`${base}/attachments`, form)
                    .catch(() => {})
                    .finally(() => {
                      setUploading(false);
                      void load();
                    });
                }}
              />
            </label>
            {files.length === 0 && <p className="muted">No files or links yet</p>}
            <ul className="plain" onClick={openLinkInBrowser}>
              {files.map(({ kind, a }) => {
                if (kind === "link") {
                  const url = asText(a.url) ?? "";
                  return (
                    <li key={`l${String(a.id)}`}>
                      <LinkIcon size={14} className="inline-icon" aria-hidden="true" />
                      <a href={/^https?:\/\//i.test(url) ? url : undefined} target="_blank" rel="noreferrer noopener">
                        {asText(a.title) || url || "—"}
                      </a>{" "}
                      <span className="muted small">{asText(a.first_name) ?? ""}</span>
                    </li>
                  );
                }
                const mime = asText(a.mime_type) ?? "";
                const path = asText(a.file_path) ?? "";
                const href = attachmentUrl(path);
                return (
                  <li key={`f${String(a.id)}`}>
                    {mime.startsWith("image/") ? (
                      <ImageIcon size={14} className="inline-icon" aria-label="Image" />
                    ) : mime === "application/pdf" ? (
                      <PdfIcon size={14} className="inline-icon" aria-label="PDF" />
                    ) : (
                      <FileIcon size={14} className="inline-icon" aria-label="File" />
                    )}
                    <a href={href} target="_blank" rel="noreferrer noopener">
                      {asText(a.file_name) || "—"}
                    </a>
                    <span className="muted small">
                      {" "}
                      {asText(a.first_name) ?? "—"} · {Math.round((asNumber(a.file_size) ?? 0) / 1024)} KB
                    </span>
                  </li>
                );
              })}
            </ul>
          </>
        )}
        {tab === "Time" && (
          <>
            {entries.length === 0 && <p className="muted">No time logs yet. Start the timer to track time.</p>}
            {mine.length > 0 && (
              <>
                <h4>My time</h4>
                <ul className="plain">{mine.map(entryView)}</ul>
              </>
            )}
            {entries.length > mine.length && (
              <>
                <h4>Everyone on this task</h4>
                <ul className="plain">{entries.map(entryView)}</ul>
              </>
            )}
          </>
        )}
        {tab === "Activity" && (
          <>
            {listOf(task.activity).length === 0 && <p className="muted">No activity yet</p>}
            <ul className="plain">
              {listOf(task.activity).map((a) => (
                <li key={String(a.id)}>
                  <span>{activityLine(a)}</span>
                  <br />
                  <span className="muted small">{ageOf(a.created_at, now())}</span>
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
      {deletingComment && (
        <Dialog title="Delete this comment?" onEscape={() => setDeletingComment(null)}>
          <p>This cannot be undone.</p>
          <div className="dialog-actions">
            <button type="button" data-autofocus onClick={() => setDeletingComment(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="primary danger"
              disabled={busy}
              onClick={async () => {
                const cid = deletingComment;
                setDeletingComment(null);
                await change(() => apiClient.delete(`${base}/comments/${encodeURIComponent(cid)}`), "Could not delete this comment.");
              }}
            >
              Delete
            </button>
          </div>
        </Dialog>
      )}
      {confirmDelete && (
        <Dialog title="Delete this task?" onEscape={() => setConfirmDelete(false)}>
          <div className="dialog-actions">
            <button type="button" onClick={() => setConfirmDelete(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="primary danger"
              onClick={async () => {
                setConfirmDelete(false);
                const ok = await change(() => apiClient.delete(`/tasks/${encodeURIComponent(id)}`), "Could not delete this task.");
                if (ok) onClose();
              }}
            >
              Delete
            </button>
          </div>
        </Dialog>
      )}
    </Dialog>
  );
}
