import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { setWindowMini } from "./windowMode";
import { IconButton, MinimiseIcon } from "../components/icons";
import { useRecordScreenStore } from "../record/useRecordScreenStore";

export function monitoringList(screenshots: boolean, appUsage: boolean): string | null {
  const parts = [screenshots && "screenshots", appUsage && "app usage"].filter(Boolean);
  return parts.length ? parts.join(" + ") : null;
}

export function Logo() {
  return (
    <span className="logo">
      <svg className="logo-mark" width="22" height="22" viewBox="0 0 24 24" aria-hidden="true">
        <circle cx="12" cy="12" r="10" />
        <path d="M12 6.5v5.8l3.6 2.2" strokeWidth="2.2" strokeLinecap="round" fill="none" />
      </svg>
      <span className="logo-text">Pelmo HR</span>
    </span>
  );
}

export function Header() {
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const config = useDesktopConfigStore((s) => s.config);
  const timerRunning = useTaskTimerStore((s) => s.activeTaskId !== null);
  const list = clockedIn ? monitoringList(config.screenshot.enabled, config.appUsage.enabled) : null;
  return (
    <header className="app-header">
      <Logo />
      <div className="header-end">
        {list && (
          <button type="button" className="badge" title={`Workplace monitoring is active (${list}) per your company's time tracking policy`} onClick={() => useRecordScreenStore.getState().setOpen(true)}>
            Monitoring
          </button>
        )}
        {timerRunning && <IconButton icon={MinimiseIcon} label="Minimise to timer" onClick={() => setWindowMini(true, true)} />}
      </div>
    </header>
  );
}
