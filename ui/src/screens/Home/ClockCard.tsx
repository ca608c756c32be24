import { Tile } from "../../components/Tile";
import { ProgressRing } from "../../components/ProgressRing";
import { SecondsText } from "../../components/SecondsText";
import { now } from "../../lib/clock";
import { formatClock, formatDuration, formatShiftRange, formatTimeOfDay } from "../../lib/format";
import { asNumber } from "../../lib/json";
import { useTimedValue } from "../../lib/useTimedValue";
import { useClockControl } from "../../stores/useClockControl";
import { useClockStore } from "../../stores/useClockStore";
import { BiometricSwipeHintSlot, BreakChipSlot } from "../../app/slots";
import { ClockButton } from "./ClockButton";
import { CLOCK_IN_OFF_NOTE, firstClockInText } from "./homeLogic";
import { DismissIcon, IconButton } from "../../components/icons";

export const FOREIGN_SESSION_NOTE = "Clocked in from another device or app — idle tracking is paused on this computer.";

export function ClockCard() {
  const control = useClockControl();
  const clock = useClockStore();
  const { shift, lateMinutes, serverClosedNotice, foreignSession, error } = clock;
  const dismiss = useClockStore((s) => s.dismissServerClosedNotice);
  // The date and the time of day turn over on the minute, clocked in or not.
  useTimedValue(() => Math.floor(now() / 60_000), 60_000, 0);
  const t = now();
  const breakMinutes = asNumber(shift?.break_minutes) ?? 0;
  return (
    <section className="card clock-card" aria-label="Clock">
      <div className="clock-card-top">
        <span>{new Date(t).toLocaleDateString("en-US", { weekday: "long", month: "short", day: "numeric" })}</span>
        <span className="num">{formatTimeOfDay(t)}</span>
      </div>
      <ProgressRing progress={control.progress} size={168} stroke={12}>
        <span className="ring-label">Today</span>
        <span className="ring-total num">{formatDuration(control.todayTotalSec)}</span>
        {control.isClockedIn && <SecondsText className="ring-clock num" read={() => formatClock(control.elapsedNow())} originMs={control.secondsOrigin} />}
        <span className="ring-of">of {formatDuration(control.expectedSec)}</span>
      </ProgressRing>
      <div className="tiles">
        <Tile label="Clocked in">{firstClockInText(clock, t)}</Tile>
        <Tile label="Remaining">{formatDuration(control.remainingSec)}</Tile>
        <Tile label="Shift">{formatShiftRange(shift)}</Tile>
      </div>
      <div className="chips">
        {lateMinutes !== null && <span className={`chip ${lateMinutes <= 0 ? "ok" : "warn"}`}>{lateMinutes <= 0 ? "On time" : `Late by ${formatDuration(lateMinutes * 60)}`}</span>}
        <BreakChipSlot />
        {breakMinutes > 0 && (
          <span className="chip" title="Break allowed by your shift">
            {formatDuration(breakMinutes * 60)} allowance
          </span>
        )}
      </div>
      <BiometricSwipeHintSlot onSwipe={() => void control.toggle()} />
      <ClockButton control={control} />
      {control.clockInBlocked && <p className="note">{CLOCK_IN_OFF_NOTE}</p>}
      {serverClosedNotice && !control.isClockedIn && (
        <p className="note notice" role="status">
          <span>{serverClosedNotice}</span>
          <IconButton icon={DismissIcon} label="Dismiss" onClick={dismiss} />
        </p>
      )}
      {foreignSession && control.isClockedIn && <p className="note">{FOREIGN_SESSION_NOTE}</p>}
      {error && (
        <p className="note error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
