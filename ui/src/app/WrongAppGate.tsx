import { ErrorLine } from "../components/Tile";
import { useRef, useState } from "react";
import { useModal } from "../components/modal";
import { asRecord, asText } from "../lib/json";
import { openExternal } from "../native/openExternal";
import { useAppGateStore } from "../stores/useAppGateStore";
import { useFullWindowHold } from "./useFullWindowHold";

export function WrongAppGate() {
  const { blocked, details, message } = useAppGateStore();
  const [error, setError] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useFullWindowHold("wrong-app", blocked);
  useModal(ref, blocked);
  if (!blocked) return null;
  const d = asRecord(details);
  const required = asText(d?.requiredAppName)?.trim() || null;
  const caller = asText(d?.callerAppName)?.trim() || null;
  const downloadUrl = asText(d?.downloadUrl)?.trim() || null;
  const app = required ?? "the correct app";
  const download = async () => {
    setError(null);
    if (!downloadUrl) {
      setError("Ask your HR administrator for the correct download link.");
      return;
    }
    if (!(await openExternal(downloadUrl))) setError(`Could not open the download page. Visit ${downloadUrl}`);
  };
  return (
    <div ref={ref} className="gate" role="dialog" aria-modal="true" aria-label="Wrong app for this workspace">
      <div className="gate-body">
        <h2>Wrong app for this workspace</h2>
        <p>{message || `This build can't be used with your workspace. Install ${app} to continue.`}</p>
        {d && (
          <p className="muted">
            Installed: {caller ?? "—"} · Required: {required ?? "—"}
          </p>
        )}
        <button type="button" className="primary" onClick={() => void download()}>
          Download {app}
        </button>
        <p className="muted small">Uninstall this app after installing {app}.</p>
        <ErrorLine text={error} />
      </div>
    </div>
  );
}
