import { useEffect, useState } from "react";
import { apiClient, errorBodyMessage } from "../api/client";
import { Dialog } from "../components/Dialog";
import { DeleteIcon, EditIcon, IconButton, RefreshIcon } from "../components/icons";
import { Page } from "../components/Page";
import { Spinner } from "../components/Spinner";
import { every, now } from "../lib/clock";
import { dataOf } from "../lib/json";
import { persistent } from "../lib/storage";
import { DeviceForm } from "./DeviceForm";
import { days, lastSyncedText, lastSyncKey, readDevice, type BiometricDevice } from "./deviceLogic";
import { SyncDialog } from "./SyncDialog";
import "./biometric.css";

const AGEING_MS = 30000;

type Open = { kind: "form"; device: BiometricDevice | null } | { kind: "delete"; device: BiometricDevice } | { kind: "sync" } | null;

const syncKey = () => lastSyncKey(persistent.get("tenant_id"));

function readSyncedAt(): number | null {
  const n = Number(persistent.get(syncKey()));
  return persistent.get(syncKey()) !== null && Number.isFinite(n) ? n : null;
}

// "Devices": the biometric devices of the local network, for IT administrators and HR managers.
export function BiometricDevices({ onBack }: { onBack(): void }) {
  const [devices, setDevices] = useState<BiometricDevice[]>([]);
  const [loading, setLoading] = useState(true);
  const [syncing, setSyncing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [syncedAt, setSyncedAt] = useState<number | null>(readSyncedAt);
  const [open, setOpen] = useState<Open>(null);
  const [, setTick] = useState(0);

  useEffect(() => every(AGEING_MS, () => setTick((n) => n + 1)), []);
  useEffect(() => {
    let live = true;
    apiClient
      .get("/settings/biometric-devices")
      .then((res) => {
        const list = dataOf(res.data);
        if (live) setDevices((Array.isArray(list) ? list : []).map(readDevice).filter((d) => d !== null));
      })
      .catch((err: unknown) => live && setError(errorBodyMessage(err) ?? "Failed to load devices"))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  const sync = async (n: number) => {
    setOpen(null);
    setError(null);
    setSuccess(null);
    setSyncing(true);
    try {
      await apiClient.post("/settings/biometric-devices/sync", { days: n });
      const at = now();
      persistent.set(syncKey(), String(at));
      setSyncedAt(at);
      setSuccess(`Sync started for the last ${days(n)} (including today). Device polling can take a few minutes — punch logs will update as devices respond.`);
    } catch (err) {
      setError(errorBodyMessage(err) ?? "Failed to start sync");
    } finally {
      setSyncing(false);
    }
  };

  const remove = async (device: BiometricDevice) => {
    setDeleting(true);
    try {
      await apiClient.delete(`/settings/biometric-devices/${encodeURIComponent(String(device.id))}`);
      setDevices((list) => list.filter((d) => d.id !== device.id));
    } catch (err) {
      setError(errorBodyMessage(err) ?? "Failed to delete device");
    } finally {
      setDeleting(false);
      setOpen(null);
    }
  };

  const saved = (device: BiometricDevice, replaced: boolean) => {
    setDevices((list) => (replaced ? list.map((d) => (d.id === device.id ? device : d)) : [device, ...list]));
    setOpen(null);
  };

  return (
    <Page
      className="biometric-devices"
      title="Devices"
      onBack={onBack}
      actions={
        <button type="button" className="primary with-icon" title="Sync punches from main devices" disabled={syncing || loading} onClick={() => setOpen({ kind: "sync" })}>
          {syncing ? (
            <>
              <RefreshIcon size={14} className="turning" aria-hidden="true" />
              Syncing…
            </>
          ) : (
            "Sync Now"
          )}
        </button>
      }
    >
      {syncedAt !== null && <p className="muted small">{lastSyncedText(syncedAt, now())}</p>}
      {success && !error && <p className="success">{success}</p>}
      {error && <p className="error">{error}</p>}
      {loading ? (
        <Spinner />
      ) : devices.length === 0 ? (
        <div className="empty">
          <p>No devices added yet</p>
          <p className="muted small">Click "Add Device" to configure one</p>
        </div>
      ) : (
        <ul className="device-list">
          {devices.map((d) => (
            <li key={String(d.id)} className="card device-card">
              <div className="device-main">
                <span className="strong device-name">{d.name}</span>
                <div className="chips">
                  <span className={`chip ${d.deviceType === "in" ? "ok" : "warn"}`}>{d.deviceType.toUpperCase()}</span>
                  {d.isPrimary && <span className="chip">Main</span>}
                </div>
                <span className="muted small num">
                  {d.ip}:{d.port}
                </span>
              </div>
              <div className="device-actions">
                <IconButton icon={EditIcon} label="Edit" onClick={() => setOpen({ kind: "form", device: d })} />
                <IconButton icon={DeleteIcon} label="Delete" onClick={() => setOpen({ kind: "delete", device: d })} />
              </div>
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="primary" onClick={() => setOpen({ kind: "form", device: null })}>
        Add Device
      </button>

      {open?.kind === "form" && <DeviceForm editing={open.device} onCancel={() => setOpen(null)} onSaved={saved} />}
      {open?.kind === "sync" && <SyncDialog onCancel={() => setOpen(null)} onSync={(n) => void sync(n)} />}
      {open?.kind === "delete" && (
        <Dialog title="Delete device?" onEscape={deleting ? undefined : () => setOpen(null)}>
          <p>This action cannot be undone.</p>
          <div className="dialog-actions">
            <button type="button" disabled={deleting} onClick={() => setOpen(null)}>
              Cancel
            </button>
            <button type="button" className="primary danger" disabled={deleting} onClick={() => void remove(open.device)}>
              {deleting ? "Deleting…" : "Delete"}
            </button>
          </div>
        </Dialog>
      )}
    </Page>
  );
}
