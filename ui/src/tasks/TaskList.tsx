import { useEffect, useState } from "react";
import { Spinner } from "../components/Spinner";
import { now } from "../lib/clock";
import { findTask, useTaskTimerStore } from "../stores/useTaskTimerStore";
import { usePendingTaskTitle } from "../app/slots";
import { CreateTaskForm } from "./CreateTaskForm";
import { TaskDetail } from "./TaskDetail";
import { ACTION_FALLBACK, TaskCard, type CardAction } from "./TaskCard";
import { EMPTY_TEXT, FILTER_LABELS, PAGE_SIZE, groupTasks, visibleTasks, type TaskFilter, type TaskGroup } from "./taskGroups";
import { describeTaskError, taskKey, taskState, type Task } from "./taskLogic";
import { DismissIcon, IconButton, PlusIcon, RefreshIcon } from "../components/icons";
import "./tasks.css";

type Scope = "my" | "assigned";

function runAction(key: string, action: CardAction): Promise<void> {
  const s = useTaskTimerStore.getState();
  switch (action) {
    case "reopen":
      return s.reopenTask(key);
    case "withdraw":
      return s.withdrawApproval(key);
    case "stop":
      return s.stopTimer(key);
    case "start":
      return s.startTimer(key);
    case "complete":
      return s.completeTask(key);
  }
}

function Group({ group, showAssignee, onOpen, onAction }: { group: TaskGroup; showAssignee: boolean; onOpen(key: string): void; onAction(key: string, action: CardAction): Promise<void> }) {
  const [open, setOpen] = useState(true);
  const [shown, setShown] = useState(PAGE_SIZE);
  const remaining = group.tasks.length - shown;
  return (
    <section className="task-group">
      <button type="button" className="group-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{group.name}</span>
        <span className="count">{group.tasks.length}</span>
      </button>
      {open && (
        <>
          {group.tasks.slice(0, shown).map((t) => (
            <TaskCard key={taskKey(t)} task={t} showAssignee={showAssignee} onOpen={onOpen} onAction={onAction} />
          ))}
          {remaining > 0 && (
            <button type="button" className="link-button" onClick={() => setShown(shown + PAGE_SIZE)}>
              Load more ({remaining} remaining)
            </button>
          )}
        </>
      )}
    </section>
  );
}

export function TaskList() {
  const { myTasks, assignedTasks, loadingTasks, tasksError, fetchTasks } = useTaskTimerStore();
  const [scope, setScope] = useState<Scope>("my");
  const [filter, setFilter] = useState<TaskFilter>("active");
  const [query, setQuery] = useState("");
  const [actionError, setActionError] = useState<string | null>(null);
  const [detailKey, setDetailKey] = useState<string | null>(null);
  const [creating, setCreating] = useState<{ title: string } | null>(null);
  const pending = usePendingTaskTitle();

  useEffect(() => {
    if (pending.title) {
      setCreating({ title: pending.title });
      pending.take();
    }
  }, [pending.title, pending]);

  const list: Task[] = scope === "my" ? myTasks : assignedTasks;
  const count = (tasks: Task[]) => tasks.filter((t) => taskState(t) === filter).length;
  const visible = visibleTasks(list, filter, query);
  const groups = groupTasks(visible, filter, now());

  const onAction = async (key: string, action: CardAction) => {
    try {
      await runAction(key, action);
      setActionError(null);
      const after = findTask(key);
      if (after && taskState(after) === "review") setFilter("review");
    } catch (err) {
      const message = describeTaskError(err, ACTION_FALLBACK[action]);
      if (message) setActionError(message);
      else void fetchTasks();
    }
  };

  return (
    <div className="task-list">
      <div className="segmented" role="group" aria-label="Scope">
        {(["my", "assigned"] as const).map((s) => (
          <button key={s} type="button" aria-pressed={scope === s} onClick={() => setScope(s)}>
            {s === "my" ? "My tasks" : "Assigned"} <span className="count">{count(s === "my" ? myTasks : assignedTasks)}</span>
          </button>
        ))}
      </div>
      <div className="list-tools">
        <div className="segmented small" role="group" aria-label="State">
          {(Object.keys(FILTER_LABELS) as TaskFilter[]).map((f) => (
            <button key={f} type="button" aria-pressed={filter === f} onClick={() => setFilter(f)}>
              {FILTER_LABELS[f]}
            </button>
          ))}
        </div>
        <IconButton
          icon={RefreshIcon}
          label="Refresh tasks"
          className={loadingTasks ? "busy" : ""}
          aria-busy={loadingTasks}
          onClick={() => {
            setActionError(null);
            void fetchTasks();
          }}
        />
      </div>
      <input type="search" className="search" placeholder="Search tasks" aria-label="Search tasks" value={query} onChange={(e) => setQuery(e.target.value)} />
      {actionError && (
        <p className="banner error" role="alert">
          <span>{actionError}</span>
          <IconButton icon={DismissIcon} label="Dismiss" onClick={() => setActionError(null)} />
        </p>
      )}
      {tasksError && (
        <p className="banner warn" role="alert">
          <span>{tasksError}</span>
          <button type="button" className="small" onClick={() => void fetchTasks()}>
            Retry
          </button>
        </p>
      )}
      {groups.length === 0 &&
        (loadingTasks ? (
          <div className="center">
            <Spinner label="Loading tasks" />
          </div>
        ) : (
          // Under a failed load "No active tasks" would be a claim the list cannot make.
          !tasksError && <p className="empty muted">{query.trim() ? "No matching tasks" : EMPTY_TEXT[filter]}</p>
        ))}
      {groups.map((g) => (
        <Group key={`${scope}-${filter}-${g.name}`} group={g} showAssignee={scope === "assigned"} onOpen={setDetailKey} onAction={onAction} />
      ))}
      <button type="button" className="fab" title="Create task" aria-label="Create task" onClick={() => setCreating({ title: "" })}>
        <PlusIcon size={22} aria-hidden="true" />
      </button>
      {detailKey && (
        <TaskDetail
          taskKey={detailKey}
          onClose={() => {
            setDetailKey(null);
            void fetchTasks();
          }}
        />
      )}
      {creating && (
        <CreateTaskForm
          initialTitle={creating.title}
          onClose={() => {
            setCreating(null);
            void fetchTasks();
          }}
        />
      )}
    </div>
  );
}
