import { Page } from "../../components/Page";
import { SignOutButton } from "../../app/SignOutButton";
import { Tile } from "../../components/Tile";
import { useEffect, useRef, useState } from "react";
import { APP_VERSION } from "../../api/config";
import { formatHours, formatShiftRange } from "../../lib/format";
import { asNumber } from "../../lib/json";
import { canManageBiometrics, useAuthStore } from "../../stores/useAuthStore";
import { useClockStore } from "../../stores/useClockStore";
import { checkForUpdatesNow, useUpdateBannerStore } from "../../app/updates/useUpdateStores";
import { UpdateBanner } from "../../app/updates/UpdateBanner";
import { RefreshIcon } from "../../components/icons";
import { useBiometricScreenStore } from "../../app/slots";
import { now } from "../../lib/clock";
import { fullNameOf, initialsOf } from "../Home/homeLogic";
import { weekRows, weekTotals } from "../Week/weekLogic";
import { readAutostart, setAutostart } from "./autostart";
import "./profile.css";

function LaunchAtStartup() {
  const [state, setState] = useState<boolean | null>(null);
  const [failed, setFailed] = useState(false);
  const busy = useRef(false);
  useEffect(() => {
    let live = true;
    readAutostart().then(
      (enabled) => live && setState(enabled),
      (err: unknown) => {
        console.warn("[Autostart] unavailable:", err);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  if (failed || state === null) return null;
  const toggle = async () => {
    if (busy.current) return;
    busy.current = true;
    try {
      await setAutostart(!state);
      setState(!state);
    } catch (err) {
      console.warn("[Autostart] toggle failed:", err);
    } finally {
      busy.current = false;
    }
  };
  return (
    <section className="card">
      <h2>Preferences</h2>
      <label className="switch-row">
        <span>
          <span className="row-title">Launch at startup</span>
          <span className="row-sub">Open Pelmo HR when your device starts</span>
        </span>
        <input type="checkbox" role="switch" checked={state} onChange={() => void toggle()} />
      </label>
    </section>
  );
}

export function ProfileTab() {
  const user = useAuthStore((s) => s.user);
  const clock = useClockStore();
  const openBiometrics = useBiometricScreenStore((s) => s.setOpen);
  const checking = useUpdateBannerStore((s) => s.checking);
  const breakMinutes = asNumber(clock.shift?.break_minutes);
  const week = weekTotals(weekRows(clock, now()), clock.shift);
  return (
    <Page className="profile" title="Profile">
      <UpdateBanner />
      <section className="card profile-card">
        <div className="profile-head">
          <span className="avatar" aria-hidden="true">
            {initialsOf(user)}
          </span>
          <div>
            <strong>{fullNameOf(user)}</strong>
            <span className="status-line">
              <i className={`dot ${clock.isClockedIn ? "on" : ""}`} />
              {clock.isClockedIn ? "Clocked in · working" : "Not clocked in"}
            </span>
          </div>
        </div>
        <div className="tiles">
          <Tile label="Shift">{formatShiftRange(clock.shift)}</Tile>
          <Tile label="Break">{breakMinutes !== null ? `${breakMinutes}m` : "—"}</Tile>
          <Tile label="This week">{formatHours(week.totalHours)}</Tile>
        </div>
      </section>
      <LaunchAtStartup />
      <section className="card">
        <h2>App</h2>
        <div className="action-row">
          <span>
            <span className="row-title">Pelmo HR v{APP_VERSION}</span>
          </span>
          <button type="button" className="small with-icon" disabled={checking} onClick={checkForUpdatesNow}>
            <RefreshIcon size={14} className={checking ? "turning" : ""} aria-hidden="true" />
            Check for updates
          </button>
        </div>
        {canManageBiometrics(user) && (
          <button type="button" className="row-button" onClick={() => openBiometrics(true)}>
            <span className="row-title">Biometric configuration</span>
            <span className="row-sub">Devices on this network</span>
          </button>
        )}
      </section>
      <SignOutButton />
    </Page>
  );
}
