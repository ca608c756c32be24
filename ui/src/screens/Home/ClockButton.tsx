import { Spinner } from "../../components/Spinner";
import type { ClockControl } from "../../stores/useClockControl";
import { CLOCK_IN_OFF_NOTE } from "./homeLogic";

export function ClockButton({ control, compact }: { control: ClockControl; compact?: boolean }) {
  const label = control.isClockedIn ? "Clock out" : "Clock in";
  return (
    <button
      type="button"
      className={`clock-button ${control.isClockedIn ? "out" : "in"} ${compact ? "compact" : ""}`}
      disabled={control.loading || control.clockInBlocked || control.adminGateBlocked}
      aria-label={label}
      // The compact bar has no room for the note, so a refused clock-in says why on hover.
      title={control.clockInBlocked ? CLOCK_IN_OFF_NOTE : undefined}
      onClick={() => void control.toggle()}
    >
      {control.loading ? <Spinner label={label} /> : label}
    </button>
  );
}
