import { useEffect, useState } from "react";
import { Dialog } from "../components/Dialog";
import { now } from "../lib/clock";
import { asRecord, asText } from "../lib/json";
import { persistent } from "../lib/storage";
import { onStatusRead } from "../stores/useClockStore";
import { alertReadFailed, readAlert } from "./alertCache";
import { today } from "./breaksApi";
import { useEmployeeId } from "./regularizationInputs";
import { localDay, readTime } from "./timeText";
import { formatTimeOfDay } from "../lib/format";

const ISSUE_TEXT: Record<string, string> = {
  missing_clock_out: "Your clock-out is missing — the day was left open.",
  no_punch: "No clock-in or clock-out was recorded for the day.",
};

export const alertKey = (employeeId: string, date: string) => `regularizationAlert:${employeeId}:${date}`;

interface Alert {
  date: string;
  issues: string[];
  clockIn: number | null;
  clockOut: number | null;
}

// The alert worth showing in an answer, or null.
export function alertToShow(data: unknown, employeeId: string): Alert | null {
  const d = asRecord(data);
  const date = asText(d?.date);
  if (!d || d.show !== true || !date) return null;
  const issues = (Array.isArray(d.issues) ? d.issues : []).filter((i): i is string => typeof i === "string" && i in ISSUE_TEXT);
  if (issues.length === 0 || persistent.get(alertKey(employeeId, date)) !== null) return null;
  return { date, issues, clockIn: readTime(d.clockIn), clockOut: readTime(d.clockOut) };
}

// Written as every other date and time in the interface ("en-US"), not in a style of its own.
const dayText = (date: string) => localDay(date)?.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric", year: "numeric" }) ?? date;
const timeText = (ms: number | null) => (ms === null ? "—" : formatTimeOfDay(ms));

// "Check yesterday's attendance": a day left open or without punches, to be corrected from
// the web or mobile app.
export function RegularizationAlert() {
  const employeeId = useEmployeeId();
  const [alert, setAlert] = useState<Alert | null>(null);

  // A failed read is tried again with the status refreshes (the cache spaces the attempts); a
  // good one is kept.
  useEffect(() => {
    setAlert(null);
    if (!employeeId) return;
    let live = true;
    let stopRetries = () => {};
    let reading = false;
    const read = () => {
      if (reading) return;
      reading = true;
      const date = today();
      void readAlert(employeeId, date).then((data) => {
        reading = false;
        if (!live) return;
        setAlert(alertToShow(data, employeeId));
        if (!alertReadFailed(employeeId, date)) stopRetries();
      });
    };
    stopRetries = onStatusRead(read);
    read();
    return () => {
      live = false;
      stopRetries();
    };
  }, [employeeId]);

  if (!alert || !employeeId) return null;
  const gotIt = () => {
    persistent.set(alertKey(employeeId, alert.date), new Date(now()).toISOString());
    setAlert(null);
  };
  return (
    <Dialog title="Check yesterday's attendance">
      <p className="strong">{dayText(alert.date)}</p>
      {(alert.clockIn !== null || alert.clockOut !== null) && (
        <p className="num">
          In {timeText(alert.clockIn)}
          {"\u00a0·\u00a0"}Out {timeText(alert.clockOut)}
        </p>
      )}
      {alert.issues.map((issue) => (
        <p key={issue}>{ISSUE_TEXT[issue]}</p>
      ))}
      <p className="muted">Raise a correction for this day from the PelmoHR web or mobile app. It goes to your approver from there.</p>
      <div className="dialog-actions">
        <button type="button" className="primary" onClick={gotIt}>
          Got it
        </button>
      </div>
    </Dialog>
  );
}
