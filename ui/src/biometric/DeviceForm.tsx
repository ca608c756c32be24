import { useState } from "react";
import { apiClient, errorBodyMessage } from "../api/client";
import { Dialog } from "../components/Dialog";
import { dataOf } from "../lib/json";
import { deviceBody, formOf, NEW_DEVICE, readDevice, validateDevice, type BiometricDevice, type DeviceForm as Form } from "./deviceLogic";

// "Add Device" or "Edit Device". Errors show once a save was tried and follow every change.
export function DeviceForm({ editing, onCancel, onSaved }: { editing: BiometricDevice | null; onCancel(): void; onSaved(device: BiometricDevice, replaced: boolean): void }) {
  const [form, setForm] = useState<Form>(editing ? formOf(editing) : NEW_DEVICE);
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const errors = validateDevice(form);
  const invalid = Object.keys(errors).length > 0;
  const shown = tried ? errors : {};
  const change = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));

  const save = async () => {
    setTried(true);
    if (invalid) return;
    setSaving(true);
    setFailure(null);
    try {
      const body = deviceBody(form);
      const res = editing ? await apiClient.patch(`/settings/biometric-devices/${encodeURIComponent(String(editing.id))}`, body) : await apiClient.post("/settings/biometric-devices", body);
      // An answer without the device still saved it; the list then shows what was sent.
      const device = readDevice(dataOf(res.data)) ?? readDevice({ id: editing?.id ?? `new-${Date.now()}`, ...body });
      if (device) onSaved(device, editing !== null);
    } catch (err) {
      setFailure(errorBodyMessage(err) ?? "Failed to save device");
      setSaving(false);
    }
  };

  const field = (key: "name" | "ip" | "port", label: string, placeholder: string, numeric = false) => (
    <label className="field">
      <span className="field-label">
        {label} <span aria-hidden="true">*</span>
      </span>
      <input required value={form[key]} placeholder={placeholder} inputMode={numeric ? "numeric" : undefined} aria-invalid={shown[key] ? true : undefined} onChange={(e) => change({ [key]: e.target.value })} />
      {shown[key] && <span className="error small">{shown[key]}</span>}
    </label>
  );

  const way = form.deviceType === "out" ? "out" : "in";
  return (
    <Dialog title={editing ? "Edit Device" : "Add Device"} onEscape={saving ? undefined : onCancel}>
      {field("name", "Device Name", "Main Gate Scanner")}
      {field("ip", "IP Address", "192.168.1.100")}
      {field("port", "Port", "4370", true)}
      <div className="field">
        <span className="field-label">
          Device Type <span aria-hidden="true">*</span>
        </span>
        <div className="segmented">
          {(["in", "out"] as const).map((d) => (
            <button key={d} type="button" className={form.deviceType === d ? "active" : ""} aria-pressed={form.deviceType === d} onClick={() => change({ deviceType: d })}>
              {d}
            </button>
          ))}
        </div>
        {shown.deviceType && <span className="error small">{shown.deviceType}</span>}
      </div>
      <label className="switch-row">
        <span>Use as main clock-{way} device</span>
        <input type="checkbox" role="switch" checked={form.isPrimary} onChange={(e) => change({ isPrimary: e.target.checked })} />
      </label>
      <p className="muted small">Multiple devices can be marked as main clock-{way}.</p>
      {failure && <p className="error">{failure}</p>}
      <div className="dialog-actions">
        <button type="button" onClick={onCancel} disabled={saving}>
          Cancel
        </button>
        <button type="button" className="primary" disabled={saving || (tried && invalid)} onClick={() => void save()}>
          {saving ? "Saving…" : "Save"}
        </button>
      </div>
    </Dialog>
  );
}
