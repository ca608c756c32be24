import { useState } from "react";
import { formatDuration, formatTimeOfDay } from "../lib/format";
import { shownBreakRows, type BreakRow, type Verdict } from "./breakRows";
import { ClaimEditor } from "./ClaimEditor";
import { useInactivityPolicy, useOpenPeriodStart } from "./regularizationInputs";
import { readTime } from "./timeText";
import { useTodayBreakRows } from "./useTodayBreakRows";
import "./regularization.css";
import { IconButton, RefreshIcon } from "../components/icons";

const VERDICT_TEXT: Record<Verdict, string> = {
  active: "Counted as active",
  pending: "Awaiting approval",
  rejected: "Not counted",
  inactive: "Inactive time",
};

const VERDICT_CLASS: Record<Verdict, string> = { active: "ok", pending: "warn", rejected: "bad", inactive: "" };

const timeOrDashes = (ms: number | null) => (ms === null ? "--:--" : formatTimeOfDay(ms));

function describe(row: BreakRow): string {
  if (row.kind === "gap") return "Clocked out and back in";
  return row.alsoPunchedOut ? "No activity — this also ended your session" : "No keyboard or mouse activity";
}

function Row({ row, canOpen, onOpen }: { row: BreakRow; canOpen: boolean; onOpen(): void }) {
  const unfinished = row.kind === "idle" && row.toMs === null;
  return (
    <>
      <div className="break-row-head">
        <span className="strong num">{unfinished ? "Unfinished" : formatDuration(row.seconds)}</span>
        <span className={`chip ${VERDICT_CLASS[row.verdict]}`}>{VERDICT_TEXT[row.verdict]}</span>
      </div>
      <p className="muted small num">
        {timeOrDashes(row.fromMs)} → {timeOrDashes(row.toMs)}
      </p>
      <p className="small">{describe(row)}</p>
      {unfinished && <p className="muted small">This break was never closed, so there is no duration to claim. Correct the day in the web app instead.</p>}
      {row.reason && (
        <p className="small">
          <span className="muted">Reason:</span> {row.reason}
        </p>
      )}
      {canOpen && (
        <button type="button" className="link-button" onClick={onOpen}>
          Regularise this break
        </button>
      )}
    </>
  );
}

// "Today's breaks" with a claim editor per row. `hideWhenEmpty` keeps it off the home screen
// until there is something to show.
export function TodaysBreaks({ hideWhenEmpty = false }: { hideWhenEmpty?: boolean }) {
  const { rows: allRows, loading, failed, gapClaimsAllowed, reload } = useTodayBreakRows();
  const rows = shownBreakRows(allRows);
  const policy = useInactivityPolicy();
  const openStart = useOpenPeriodStart();
  const [editing, setEditing] = useState<string | null>(null);
  const minutes = Math.round(policy.timeoutSeconds / 60);
  const openMs = readTime(openStart);

  if (hideWhenEmpty && rows.length === 0 && !loading && !failed && openStart === null) return null;

  return (
    <section className="card todays-breaks">
      <div className="title-row">
        <h2>Today's breaks</h2>
        <span className="muted small">{minutes}m+ without activity</span>
        <IconButton icon={RefreshIcon} label="Refresh" className={loading ? "busy" : ""} aria-busy={loading} onClick={() => void reload()} />
      </div>
      {failed && (
        <p className="error small" role="alert">
          Couldn't load all of today's breaks. Check your connection and refresh.
        </p>
      )}
      {rows.length === 0 && openStart === null && !failed && (
        <div className="empty">
          <p>No breaks recorded today</p>
          <p className="muted small">
            A stretch of {minutes} {minutes === 1 ? "minute" : "minutes"} or more without keyboard or mouse activity shows up here, and so does any time you clocked out and back in.
          </p>
        </div>
      )}
      <ul className="break-list">
        {openStart !== null && (
          <li className="break-row">
            <span>On a break since {timeOrDashes(openMs)}</span> <span className="chip warn">in progress</span>
          </li>
        )}
        {rows.map((row) => (
          <li key={row.key} className="break-row">
            <Row row={row} canOpen={row.canAsk && (row.kind === "idle" || gapClaimsAllowed) && editing !== row.key} onOpen={() => setEditing(row.key)} />
            {editing === row.key && (
              <ClaimEditor
                key={row.key}
                row={row}
                reasons={policy.breakReasons}
                onCancel={() => setEditing(null)}
                onSent={() => {
                  setEditing(null);
                  void reload();
                }}
              />
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
