import { formatTimeOfDay } from "../../lib/format";
import { asNumber, asText } from "../../lib/json";
import { parseServerTime } from "../../lib/serverTime";
import { formatTimer } from "../detailLogic";
import { personName, shortDate, type Task } from "../taskLogic";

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

// The viewer's time logs on the task, then everyone's.
export function TimeTab({ entries, mine }: { entries: Task[]; mine: Task[] }) {
  return (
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
  );
}
