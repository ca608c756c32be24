import { Page } from "../../components/Page";
import { now } from "../../lib/clock";
import { formatHours } from "../../lib/format";
import { useClockStore } from "../../stores/useClockStore";
import { firstClockInText, serverTimeOfDay } from "../Home/homeLogic";
import { WeekChart } from "./WeekChart";
import { regularizedNote, todayStatus, weekRows, weekTotals } from "./weekLogic";
import "./week.css";

export function WeekTab() {
  const clock = useClockStore();
  const rows = weekRows(clock, now());
  const totals = weekTotals(rows, clock.shift);
  const today = rows.find((r) => r.isToday);
  const note = regularizedNote(rows, totals.regularizedHours);
  return (
    <Page className="week" title="This week" actions={<span className="muted">{totals.rangeLabel}</span>}>
      <section className="card">
        <div className="week-total">
          <span className="muted">Total</span>
          <strong className="num">{formatHours(totals.totalHours)}</strong>
        </div>
        <WeekChart rows={rows} dailyTarget={totals.dailyTarget} />
        <div className="legend">
          <span>
            <i className="swatch full" /> Full day
          </span>
          <span>
            <i className="swatch partial" /> Partial
          </span>
          {totals.breakAllowance > 0 && <span>{totals.breakAllowance}m break/day</span>}
        </div>
        {note && <p className="muted small">{note}</p>}
      </section>
      <section className="card">
        <h2>Today</h2>
        <dl className="rows">
          <dt>Clocked in</dt>
          <dd className="num">{firstClockInText(clock, now())}</dd>
          <dt>Clocked out</dt>
          <dd className="num">{clock.isClockedIn ? "Working…" : serverTimeOfDay(today?.clockOut)}</dd>
          <dt>Worked</dt>
          <dd className="num">{formatHours(today?.hours ?? 0)}</dd>
          {today && today.regularizedHours > 0 && (
            <>
              <dt>Of which regularized</dt>
              <dd className="num">{formatHours(today.regularizedHours)}</dd>
            </>
          )}
          <dt>Status</dt>
          <dd>{todayStatus(today, clock.isClockedIn)}</dd>
        </dl>
      </section>
    </Page>
  );
}
