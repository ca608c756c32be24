import { now } from "../../lib/clock";
import { activityLine, ageOf } from "../detailLogic";
import { listOf, type Task } from "../taskLogic";

// What happened to the task, as the service lists it.
export function ActivityTab({ task }: { task: Task }) {
  return (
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
  );
}
