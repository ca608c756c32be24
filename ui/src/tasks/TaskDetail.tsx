import { PriorityField } from "./PriorityField";
import { useCallback, useEffect, useState } from "react";
import { apiClient, isApiError } from "../api/client";
import { Dialog } from "../components/Dialog";
import { Spinner } from "../components/Spinner";
import { ErrorLine } from "../components/Tile";
import { asRecord, asText, dataOf } from "../lib/json";
import { realTaskId, useTaskTimerStore } from "../stores/useTaskTimerStore";
import { useAuthStore } from "../stores/useAuthStore";
import { DEPENDENCY_TEXT, canEdit, pendingDependencies } from "./detailLogic";
import { describeTaskError, isPermissionRefusal, isProjectKey, listOf, longDate, priorityLabel, stateLabel, taskBasePath, taskState, type Task } from "./taskLogic";
import { DismissIcon, IconButton } from "../components/icons";
import { focusIfAutoFocus } from "../components/autoFocus";
import { ActivityTab } from "./detail/ActivityTab";
import { CommentsTab, DeleteCommentDialog, type CommentEdit } from "./detail/CommentsTab";
import { DetailsTab } from "./detail/DetailsTab";
import { FilesTab } from "./detail/FilesTab";
import { TimeTab } from "./detail/TimeTab";
import { TimerBox } from "./detail/TimerBox";

type DetailTab = "Details" | "Comments" | "Files" | "Time" | "Activity";

// The task sheet: its head with edit and delete, the edit form, the dependency and approval
// banners, the timer, and one tab at a time (each in detail/). The sheet holds what must outlive a
// tab: the task, one change at a time, the comment draft and edit, the upload in progress.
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
  const [editingComment, setEditingComment] = useState<CommentEdit | null>(null);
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
  const viewer = asText(String(task.viewer_employee_id ?? "")) || viewerId;
  const mine = entries.filter((e) => viewer && String(e.employee_id) === viewer);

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
            <input value={asText(editing.title) ?? ""} autoFocus ref={focusIfAutoFocus} onChange={(e) => setEditing({ ...editing, title: e.target.value })} />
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
          <button type="button" className="small" disabled={busy} onClick={() => void change(() => useTaskTimerStore.getState().withdrawApproval(taskKey), "Could not withdraw this task from approval.")}>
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
        {tab === "Details" && <DetailsTab task={task} entries={entries} id={id} base={base} state={state} columns={columns} editing={!!editing} busy={busy} change={change} />}
        {tab === "Comments" && (
          <CommentsTab
            comments={comments}
            viewer={viewer}
            base={base}
            change={change}
            draft={comment}
            setDraft={setComment}
            editingComment={editingComment}
            setEditingComment={setEditingComment}
            onDelete={setDeletingComment}
          />
        )}
        {tab === "Files" && <FilesTab task={task} base={base} uploading={uploading} setUploading={setUploading} onUploaded={() => void load()} />}
        {tab === "Time" && <TimeTab entries={entries} mine={mine} />}
        {tab === "Activity" && <ActivityTab task={task} />}
      </div>
      {deletingComment && <DeleteCommentDialog id={deletingComment} base={base} busy={busy} change={change} onDone={() => setDeletingComment(null)} />}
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
