import { useState } from "react";
import { errorBodyMessage } from "../api/client";
import type { BreakReason } from "../stores/useInactivityStore";
import type { BreakRow } from "./breakRows";
import { sendClaim } from "./breaksApi";

const OTHER = "other";

// "What were you doing?": a reason (when the policy lists some) and a description, sent to
// the approver as a request for the row.
export function ClaimEditor({ row, reasons, onCancel, onSent }: { row: BreakRow; reasons: BreakReason[]; onCancel(): void; onSent(): void }) {
  const [code, setCode] = useState("");
  const [description, setDescription] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const hasReasons = reasons.length > 0;
  const descriptionRequired = !hasReasons || code === OTHER;
  const blank = description.trim() === "";

  const send = async () => {
    if (hasReasons && !code) {
      setError("Pick a reason so your approver knows what you were doing.");
      return;
    }
    if (descriptionRequired && blank) {
      setError("Describe what you were doing so your approver knows.");
      return;
    }
    setSending(true);
    setError(null);
    try {
      const label = reasons.find((r) => r.code === code)?.label ?? null;
      await sendClaim(row, { reasonCode: hasReasons ? code : null, reasonLabel: label, description });
      onSent();
    } catch (err) {
      setError(errorBodyMessage(err) ?? "Could not send the request. Try again.");
      setSending(false);
    }
  };

  return (
    <div className="claim-editor">
      <p className="field-label">What were you doing?</p>
      {hasReasons && (
        <select aria-label="Reason" value={code} onChange={(e) => setCode(e.target.value)}>
          <option value="" disabled>
            Select a reason…
          </option>
          {reasons.map((r) => (
            <option key={r.code} value={r.code}>
              {r.label}
            </option>
          ))}
          <option value={OTHER}>Other</option>
        </select>
      )}
      <label className="field">
        <span className="field-label">{descriptionRequired ? "Describe it — required" : "Anything to add? (optional)"}</span>
        <textarea
          value={description}
          onChange={(e) => setDescription(e.target.value)}
          placeholder={descriptionRequired ? "Client call, reviewing a document, whiteboarding…" : "Add anything that helps your approver (optional)"}
        />
      </label>
      <p className="muted small">If your approver accepts it, this break counts as active time. Otherwise it stays inactive.</p>
      {error && <p className="error">{error}</p>}
      <div className="dialog-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="primary" disabled={sending || (hasReasons && !code) || (descriptionRequired && blank)} onClick={() => void send()}>
          {sending ? "Sending…" : "Send for approval"}
        </button>
      </div>
    </div>
  );
}
