import type { WeekRow } from "./weekLogic";
import { chartBars, targetLabel } from "./weekLogic";

const W = 372;
const H = 150;
const TOP = 18;
const BOTTOM = 22;
const PLOT = H - TOP - BOTTOM;

export function WeekChart({ rows, dailyTarget }: { rows: WeekRow[]; dailyTarget: number }) {
  const { bars, targetShare } = chartBars(rows, dailyTarget);
  const slot = W / Math.max(1, bars.length);
  const barW = Math.min(28, slot * 0.55);
  const targetY = TOP + PLOT * (1 - targetShare);
  return (
    <svg className="week-chart" viewBox={`0 0 ${W} ${H}`} width="100%" role="img" aria-label="Hours per day">
      {bars.map((b, i) => {
        const h = PLOT * b.share;
        const x = slot * i + (slot - barW) / 2;
        const y = TOP + PLOT - h;
        return (
          <g key={b.row.date} data-kind={b.kind} className={`bar ${b.kind}`}>
            <text x={x + barW / 2} y={y - 4} textAnchor="middle" className="bar-value">
              {b.label}
            </text>
            <rect x={x} y={y} width={barW} height={h} rx={4} className={`bar-rect ${b.kind} ${b.row.isToday ? "today" : ""}`} />
            <text x={x + barW / 2} y={H - 6} textAnchor="middle" className={`bar-day ${b.row.isToday ? "today" : ""} ${b.row.isOff ? "off" : ""}`}>
              {b.row.dayName}
            </text>
          </g>
        );
      })}
      <line x1={0} x2={W} y1={targetY} y2={targetY} className="target-line" strokeDasharray="4 4" />
      <text x={W} y={targetY - 4} textAnchor="end" className="target-label">
        {targetLabel(dailyTarget)}
      </text>
    </svg>
  );
}
