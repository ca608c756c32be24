import { PriorityField } from "./PriorityField";
import { useEffect, useState } from "react";
import { apiClient } from "../api/client";
import { Dialog } from "../components/Dialog";
import { ErrorLine } from "../components/Tile";
import { asRecord, asText, dataOf } from "../lib/json";
import { errorBodyMessage } from "../api/client";
import { useAuthStore } from "../stores/useAuthStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { listOf, personName, type Task } from "./taskLogic";
import { DismissIcon, IconButton } from "../components/icons";
import { focusIfAutoFocus } from "../components/autoFocus";

const idOf = (v: unknown) => (v === null || v === undefined ? "" : String(v));

export function defaultColumn(columns: Task[]): string {
  const open = columns.find((c) => c.is_done_column !== true) ?? columns[0];
  return open ? idOf(open.id) : "";
}

export function CreateTaskForm({ initialTitle, onClose }: { initialTitle: string; onClose(): void }) {
  const user = useAuthStore((s) => s.user);
  const employees = useTaskTimerStore((s) => s.employees);
  const [title, setTitle] = useState(initialTitle);
  const [description, setDescription] = useState("");
  const [priority, setPriority] = useState("medium");
  const [startDate, setStartDate] = useState("");
  const [dueDate, setDueDate] = useState("");
  const [projects, setProjects] = useState<Task[]>([]);
  const [projectQuery, setProjectQuery] = useState("");
  const [project, setProject] = useState<Task | null>(null);
  const [columns, setColumns] = useState<Task[]>([]);
  const [column, setColumn] = useState("");
  const [people, setPeople] = useState<Task[] | null>(null);
  const [assignee, setAssignee] = useState<Task | null>(null);
  const [personQuery, setPersonQuery] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    apiClient.get("/projects").then(
      (r) => setProjects(listOf(dataOf(r.data))),
      () => {},
    );
  }, []);
  useEffect(() => {
    setColumns([]);
    setColumn("");
    setPeople(null);
    if (!project) return;
    const pid = encodeURIComponent(idOf(project.id));
    apiClient.get(`/projects/${pid}/columns`).then(
      (r) => {
        const list = listOf(dataOf(r.data));
        setColumns(list);
        setColumn(defaultColumn(list));
      },
      () => {},
    );
    apiClient.get(`/projects/${pid}/assignables`).then(
      (r) => setPeople(listOf(dataOf(r.data))),
      () => setPeople([]),
    );
  }, [project]);
  useEffect(() => {
    if (people && assignee && !people.some((p) => idOf(p.id) === idOf(assignee.id))) setAssignee(null);
  }, [people, assignee]);

  const firstName = asText(user?.employee?.first_name);
  const me = `Me${firstName ? ` (${firstName})` : ""}`;
  const candidates = (project ? (people ?? []) : employees).filter((p) => personName(p.first_name, p.last_name).toLowerCase().includes(personQuery.trim().toLowerCase()));
  const projectMatches = projects.filter((p) => `${asText(p.name) ?? ""} ${asText(p.key) ?? ""}`.toLowerCase().includes(projectQuery.trim().toLowerCase())).slice(0, 8);

  const create = async () => {
    if (!title.trim() || creating) return;
    if (project && startDate && dueDate && startDate > dueDate) return setError("The start date cannot be after the due date.");
    setError(null);
    setCreating(true);
    const assigneeId = assignee ? idOf(assignee.id) : idOf(user?.employee?.id);
    const opt = (v: string) => (v ? v : undefined);
    try {
      if (project && column) {
        await apiClient.post(`/projects/${encodeURIComponent(idOf(project.id))}/tasks`, {
          title: title.trim(),
          description: opt(description),
          columnId: column,
          priority,
          startDate: opt(startDate),
          dueDate: opt(dueDate),
          assigneeId: opt(assigneeId),
          assigneeType: asText(assignee?.type) || "employee",
        });
      } else {
        await apiClient.post("/tasks", {
          title: title.trim(),
          description: opt(description),
          priority,
          dueDate: opt(dueDate),
          assignedTo: opt(assigneeId),
        });
      }
      onClose();
    } catch (err) {
      setError(errorBodyMessage(err) || "Could not create the task. Please try again.");
    } finally {
      setCreating(false);
    }
  };

  return (
    <Dialog title="Create task" onEscape={onClose} className="sheet">
      <div className="edit-form">
        <label>
          Title
          <input placeholder="Task title" value={title} autoFocus ref={focusIfAutoFocus} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label>
          Description
          <textarea placeholder="Add details" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <PriorityField value={priority} onChange={setPriority} />
        {project && (
          <label>
            Start date
            <input type="date" value={startDate} onChange={(e) => setStartDate(e.target.value)} />
          </label>
        )}
        <label>
          Due date · optional
          <input type="date" value={dueDate} onChange={(e) => setDueDate(e.target.value)} />
        </label>
        <label>
          Project · optional
          {project ? (
            <span className="picked">
              {asText(project.name) ?? "—"}
              <IconButton icon={DismissIcon} label="Clear project" size={14} onClick={() => setProject(null)} />
            </span>
          ) : (
            <input placeholder="Select project" value={projectQuery} onChange={(e) => setProjectQuery(e.target.value)} />
          )}
        </label>
        {!project && projectQuery.trim() && (
          <ul className="pick-list">
            {projectMatches.map((p) => (
              <li key={idOf(p.id)}>
                <button type="button" className="ghost small" onClick={() => setProject(p)}>
                  {asText(p.name) ?? "—"} <span className="muted">{asText(p.key) ?? ""}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {columns.length > 1 && (
          <label>
            Column
            <select value={column} onChange={(e) => setColumn(e.target.value)}>
              {columns.map((c) => (
                <option key={idOf(c.id)} value={idOf(c.id)}>
                  {asText(c.name) ?? "—"}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="field">
          <span className="field-label">Assign to{project ? " · project members only" : ""}</span>
          <span className="picked">
            {assignee ? personName(assignee.first_name, assignee.last_name) || "—" : me}
            {assignee && <IconButton icon={DismissIcon} label="Clear assignee" size={14} onClick={() => setAssignee(null)} />}
          </span>
          <input
            placeholder={project ? "Search project members" : "Search team member"}
            aria-label={project ? "Search project members" : "Search team member"}
            value={personQuery}
            onChange={(e) => setPersonQuery(e.target.value)}
          />
          {project && people === null && <p className="muted small">Loading the project’s people…</p>}
          {project && people?.length === 0 && <p className="muted small">This project has no members yet. Add them on the project board first.</p>}
          {personQuery.trim() && (
            <ul className="pick-list">
              {candidates.slice(0, 8).map((p) => (
                <li key={idOf(p.id)}>
                  <button
                    type="button"
                    className="ghost small"
                    onClick={() => {
                      setAssignee(asRecord(p));
                      setPersonQuery("");
                    }}
                  >
                    {personName(p.first_name, p.last_name) || "—"}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <ErrorLine text={error} />
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={!title.trim() || creating} title={title.trim() ? undefined : "A task needs a title."} onClick={() => void create()}>
            {creating ? "Creating…" : "Create task"}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
