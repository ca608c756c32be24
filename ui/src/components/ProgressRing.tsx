import type { ReactNode } from "react";

// A ring filled clockwise from the top to `progress` (0..1).
export function ProgressRing({ progress, size, stroke, children }: { progress: number; size: number; stroke: number; children?: ReactNode }) {
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  const p = Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0;
  // In half-pixel steps: a working day moves the ring by thousandths of a pixel a second, and each
  // change of the offset runs its transition, painting frames for nothing to see.
  const offset = Math.round(c * (1 - p) * 2) / 2;
  return (
    <div className="ring" style={{ width: size, height: size }}>
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} aria-hidden="true">
        <circle cx={size / 2} cy={size / 2} r={r} className="ring-track" strokeWidth={stroke} fill="none" />
        <circle
          cx={size / 2}
          cy={size / 2}
          r={r}
          className="ring-fill"
          strokeWidth={stroke}
          fill="none"
          strokeLinecap="round"
          strokeDasharray={c}
          strokeDashoffset={offset}
          transform={`rotate(-90 ${size / 2} ${size / 2})`}
        />
      </svg>
      {children && <div className="ring-inner">{children}</div>}
    </div>
  );
}
