import { useState } from "react";
import { Dialog } from "../components/Dialog";
import { clampDays, days, MAX_SYNC_DAYS, MIN_SYNC_DAYS } from "./deviceLogic";
import { IconButton, MinusIcon, PlusIcon } from "../components/icons";

const QUICK = [1, 3, 7, 15];

export function SyncDialog({ onCancel, onSync }: { onCancel(): void; onSync(days: number): void }) {
  const [n, setN] = useState(1);
  const set = (input: string | number) => {
    const v = clampDays(input);
    if (v !== null) setN(v);
  };
  return (
    <Dialog title="Sync how many days?" onEscape={onCancel}>
      <p>Pulls punches from the last {days(n)} including today. Maximum 15 days.</p>
      <div className="day-stepper">
        <IconButton icon={MinusIcon} label="Fewer days" className="bordered" disabled={n <= MIN_SYNC_DAYS} onClick={() => set(n - 1)} />
        <input aria-label="Days" inputMode="numeric" value={n} onChange={(e) => set(e.target.value)} />
        <IconButton icon={PlusIcon} label="More days" className="bordered" disabled={n >= MAX_SYNC_DAYS} onClick={() => set(n + 1)} />
      </div>
      <div className="chips">
        {QUICK.map((q) => (
          <button key={q} type="button" className={`chip ${q === n ? "ok" : ""}`} onClick={() => set(q)}>
            {q}d
          </button>
        ))}
      </div>
      <div className="dialog-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="primary" onClick={() => onSync(n)}>
          Sync
        </button>
      </div>
    </Dialog>
  );
}
