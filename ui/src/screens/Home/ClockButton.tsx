import { Spinner } from "../../components/Spinner";
import type { ClockControl } from "../../stores/useClockControl";

export function ClockButton({ control, compact }: { control: ClockControl; compact?: boolean }) {
  const label = control.isClockedIn ? "Clock out" : "Clock in";
  return (
    <button
      type="button"
      className={`clock-button ${control.isClockedIn ? "out" : "in"} ${compact ? "compact" : ""}`}
      disabled={control.loading || control.clockInBlocked || control.adminGateBlocked}
      aria-label={label}
      onClick={() => void control.toggle()}
    >
      {control.loading ? <Spinner label={label} /> : label}
    </button>
  );
}
