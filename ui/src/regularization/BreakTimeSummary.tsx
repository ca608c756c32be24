import { formatDuration } from "../lib/format";
import { useBreakTimeToday, type BreakTimeToday } from "./useBreakTimeToday";

export function breakChipTooltip(b: BreakTimeToday): string {
  const lines = [`Break taken today: ${formatDuration(b.totalSec)}`];
  if (b.onBreak) lines.push(`On a break now (${formatDuration(b.openSec)})`);
  if (b.approvedSec > 0) lines.push(`${formatDuration(b.approvedSec)} approved as worked time`);
  if (b.pendingSec > 0) lines.push(`${formatDuration(b.pendingSec)} waiting on approval`);
  if (b.unpaidSec > 0) lines.push(`${formatDuration(b.unpaidSec)} not counted as work`);
  return lines.join("\n");
}

const shows = (b: BreakTimeToday) => b.loaded && (b.totalSec > 0 || b.onBreak);

// The clock card's chip.
export function BreakChip() {
  const b = useBreakTimeToday();
  if (!shows(b)) return null;
  const total = formatDuration(b.totalSec);
  return (
    <span className={`chip ${b.onBreak ? "warn" : ""}`} title={breakChipTooltip(b)}>
      {b.onBreak ? `On break ${total}` : `Break ${total}`}
      {b.pendingSec > 0 && ` · ${formatDuration(b.pendingSec)} pending`}
    </span>
  );
}

// The compact clock bar's line.
export function BreakLine() {
  const b = useBreakTimeToday();
  if (!shows(b)) return null;
  const total = formatDuration(b.totalSec);
  return (
    <span className="muted small" title={b.pendingSec > 0 ? `${formatDuration(b.pendingSec)} of this is waiting on approval` : "Break time recorded today"}>
      {b.onBreak ? `On break · ${total} today` : `Break ${total} today`}
    </span>
  );
}
