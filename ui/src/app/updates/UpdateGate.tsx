import { ErrorLine } from "../../components/Tile";
import { useEffect, useRef } from "react";
import { useModal } from "../../components/modal";
import { every } from "../../lib/clock";
import { useUpdateRequiredStore } from "../../stores/useUpdateRequiredStore";
import { useFullWindowHold } from "../useFullWindowHold";
import { isMac } from "./updateLogic";
import { GATE_RECHECK_MS, gateShown, openGateDownloadPage, pressGateButton, runGateCheck, useUpdateGateStore } from "./useUpdateStores";
import "./updates.css";

export const UNSUPPORTED_TEXT = "A new version of Pelmo HR is required to continue. Please update to keep using the app.";

export function gateText(required: { message: string; minVersion: string } | null): string {
  if (required) return required.message || `This version is no longer supported. Update to ${required.minVersion} or later to clock in.`;
  return UNSUPPORTED_TEXT;
}

// Always mounted: runs the service's version check and blocks the window while an update is due.
export function UpdateGate() {
  const { answer, runningVersion, installing, error, installFailed } = useUpdateGateStore();
  const required = useUpdateRequiredStore((s) => s.required);
  useEffect(() => {
    void runGateCheck();
    return every(GATE_RECHECK_MS, () => void runGateCheck());
  }, []);
  const shown = gateShown(answer, required);
  const ref = useRef<HTMLDivElement>(null);
  useFullWindowHold("force-update", shown);
  useModal(ref, shown);
  if (!shown) return null;
  const latest = answer?.latest_version || required?.minVersion || "—";
  return (
    <div ref={ref} className="gate" role="dialog" aria-modal="true" aria-label="Update Required">
      <div className="gate-body">
        <h2>Update Required</h2>
        <p>{gateText(required)}</p>
        <p className="version-line num">
          v{runningVersion || "—"} → v{latest}
        </p>
        {answer?.notes && <p className="notes">{answer.notes}</p>}
        {installFailed ? (
          <div className="gate-actions">
            <button type="button" className="primary" onClick={() => void openGateDownloadPage()}>
              Open download page
            </button>
            <button type="button" onClick={() => void pressGateButton()}>
              Try again
            </button>
          </div>
        ) : (
          <button type="button" className="primary" disabled={installing} onClick={() => void pressGateButton()}>
            {installing ? "Installing…" : isMac() ? "Download Update" : "Update Now"}
          </button>
        )}
        <ErrorLine text={error} />
      </div>
    </div>
  );
}
