import { useEffect } from "react";
import { formatClock, formatDuration, formatShiftRange } from "../../lib/format";
import { startAttendanceRefresh } from "../../stores/attendanceRefresh";
import { useAuthStore } from "../../stores/useAuthStore";
import { useClockControl } from "../../stores/useClockControl";
import { useClockStore } from "../../stores/useClockStore";

// A small signed-in screen: who is signed in, the clock button and today's figures.
export function ClockScreen() {
  const user = useAuthStore((s) => s.user);
  const logout = useAuthStore((s) => s.logout);
  const { error, serverClosedNotice, dismissServerClosedNotice, shift } = useClockStore();
  const control = useClockControl();
  useEffect(() => startAttendanceRefresh(), []);

  const name = [user?.employee?.first_name, user?.employee?.last_name].filter(Boolean).join(" ") || user?.email || "";
  const label = control.loading ? "…" : control.isClockedIn ? "Clock Out" : "Clock In";
  return (
    <main className="clock-screen">
      <header>
        <h1>Pelmo HR</h1>
        <span>{name}</span>
      </header>
      {serverClosedNotice && (
        <div role="status" className="notice">
          {serverClosedNotice}
          <button type="button" onClick={dismissServerClosedNotice}>
            Dismiss
          </button>
        </div>
      )}
      <p className="elapsed">{formatClock(control.elapsed)}</p>
      <button
        type="button"
        className="clock-button"
        disabled={control.loading || control.clockInBlocked || control.adminGateBlocked}
        onClick={() => void control.toggle()}
      >
        {label}
      </button>
      {error && (
        <p role="alert" className="error">
          {error}
        </p>
      )}
      <dl>
        <dt>Today</dt>
        <dd>{formatDuration(control.todayTotalSec)}</dd>
        <dt>Shift</dt>
        <dd>{formatShiftRange(shift)}</dd>
      </dl>
      <button type="button" className="link" onClick={() => void logout()}>
        Sign Out
      </button>
    </main>
  );
}
