import { useEffect, useState } from "react";
import { formatDuration } from "../lib/format";
import { asNumber } from "../lib/json";
import { persistent } from "../lib/storage";
import { useEmployeeId, useWeekRecords } from "./regularizationInputs";
import { localDay } from "./timeText";
import { DismissIcon, IconButton } from "../components/icons";

export const seenKey = (employeeId: string) => `reg_approved_seen_at:${employeeId}`;

interface Approval {
  at: string;
  hours: number;
  date: string;
}

function newestApproval(records: readonly { date: string; regularized_hours: number; regularization_last_approved_at: string | null }[]): Approval | null {
  let best: Approval | null = null;
  for (const r of records) {
    const at = r.regularization_last_approved_at;
    if (typeof at === "string" && at !== "" && (!best || at > best.at)) best = { at, hours: asNumber(r.regularized_hours) ?? 0, date: r.date };
  }
  return best;
}

// "Regularization approved", once for each correction approved after the first use.
export function RegularizationApprovedBanner() {
  const employeeId = useEmployeeId();
  const approval = newestApproval(useWeekRecords());
  const [dismissed, setDismissed] = useState<string | null>(null);

  const key = employeeId ? seenKey(employeeId) : null;
  // Approvals older than the first use are never announced.
  const newestAt = approval?.at ?? null;
  useEffect(() => {
    if (key && newestAt && persistent.get(key) === null) persistent.set(key, newestAt);
  }, [key, newestAt]);

  if (!key || !approval) return null;
  const seen = persistent.get(key);
  if (seen === null || !(approval.at > seen) || dismissed === approval.at) return null;

  const day = localDay(approval.date)?.toLocaleDateString("en-US", { weekday: "long", month: "short", day: "numeric" }) ?? approval.date;
  const dismiss = () => {
    persistent.set(key, approval.at);
    setDismissed(approval.at);
  };
  return (
    <div className="banner regularization-approved" role="status">
      <div>
        <p className="strong">Regularization approved</p>
        <p className="small">
          {approval.hours > 0 ? `Your approver added ${formatDuration(approval.hours * 3600)} to ${day}. It is already counted in your hours.` : `Your correction to ${day} was approved and your hours have been updated.`}
        </p>
      </div>
      <IconButton icon={DismissIcon} label="Dismiss" onClick={dismiss} />
    </div>
  );
}
