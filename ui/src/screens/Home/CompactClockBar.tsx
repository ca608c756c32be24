import { ProgressRing } from "../../components/ProgressRing";
import { SecondsText } from "../../components/SecondsText";
import { formatClock, formatDuration, formatTimeOfDay } from "../../lib/format";
import { useClockControl } from "../../stores/useClockControl";
import { useClockStore } from "../../stores/useClockStore";
import { BreakLineSlot } from "../../app/slots";
import { ClockButton } from "./ClockButton";
import "./home.css";

export function CompactClockBar() {
  const control = useClockControl();
  const { firstClockInMs, clockInMs, todayRegularizedHours } = useClockStore();
  const inAt = firstClockInMs ?? clockInMs;
  return (
    <section className="card clock-bar" aria-label="Clock">
      <ProgressRing progress={control.progress} size={44} stroke={5} />
      <div className="clock-bar-text">
        <span className="clock-bar-total num">{control.isClockedIn ? <SecondsText read={() => formatClock(control.todayTotalNow())} originMs={control.secondsOrigin} /> : formatDuration(control.todayTotalSec)}</span>
        <span className="muted small num">
          {control.isClockedIn ? `${formatDuration(control.elapsed)} this session · in ${inAt !== null ? formatTimeOfDay(inAt) : "—"} · ${formatDuration(control.remainingSec)} left` : "Not clocked in"}
        </span>
        {todayRegularizedHours > 0 && <span className="muted small">Includes {formatDuration(Math.round(todayRegularizedHours * 3600))} regularized</span>}
        <BreakLineSlot />
      </div>
      <ClockButton control={control} compact />
    </section>
  );
}
