import { create } from "zustand";
import { now } from "../../lib/clock";
import { persistent } from "../../lib/storage";
import { restartApp } from "../../native/commands";
import { openExternal } from "../../native/openExternal";
import { updaterCheck, updaterDownloadAndInstall, type UpdateInfo } from "../../native/plugins";
import { checkUpdate, downloadPage, isMac, normaliseDownloadUrl, readRunningVersion, type CheckUpdateAnswer } from "./updateLogic";

export const GATE_RECHECK_MS = 30 * 60 * 1000;
export const BANNER_PERIOD_MS = 24 * 3600 * 1000;
export const UP_TO_DATE_MS = 3000;
export const LAST_UPDATE_CHECK = "lastUpdateCheck";

// The gate: the remembered check-update answer, the running version, the button's state.
interface UpdateGateState {
  answer: CheckUpdateAnswer | null;
  runningVersion: string | null;
  installing: boolean;
  error: string | null;
  // Set when installing failed: the gate then offers the download page and another try, so the
  // user is never left behind it with nothing to press.
  installFailed: boolean;
}

export const useUpdateGateStore = create<UpdateGateState>()(() => ({
  answer: null,
  runningVersion: null,
  installing: false,
  error: null,
  installFailed: false,
}));

export async function runGateCheck(): Promise<void> {
  try {
    const version = await readRunningVersion();
    useUpdateGateStore.setState({ runningVersion: version === "unknown" ? null : version });
    const answer = await checkUpdate();
    useUpdateGateStore.setState({ answer: answer.force_update ? answer : null });
  } catch (err) {
    console.warn("Update gate check failed:", err);
  }
}

export function gateShown(answer: CheckUpdateAnswer | null, required: unknown): boolean {
  return !!answer?.force_update || !!required;
}

// Downloads and installs through the shell's updater, then restarts. False when the updater has
// nothing to install.
async function installFromUpdater(): Promise<boolean> {
  const update = await updaterCheck();
  if (!update) return false;
  await updaterDownloadAndInstall();
  await restartApp();
  return true;
}

export function gateDownloadTarget(): string {
  const url = useUpdateGateStore.getState().answer?.download_url;
  return url ? normaliseDownloadUrl(url) : downloadPage();
}

export async function openGateDownloadPage(): Promise<void> {
  const target = gateDownloadTarget();
  if (!(await openExternal(target))) {
    useUpdateGateStore.setState({ error: `Could not open the download page. Visit ${target}` });
  }
}

export async function pressGateButton(): Promise<void> {
  const gate = useUpdateGateStore.getState();
  if (gate.installing) return;
  useUpdateGateStore.setState({ error: null, installFailed: false });
  const target = gateDownloadTarget();
  if (isMac()) {
    if (!(await openExternal(target))) {
      useUpdateGateStore.setState({ error: `Could not open the download page. Visit ${target}` });
    }
    return;
  }
  useUpdateGateStore.setState({ installing: true });
  try {
    if (!(await installFromUpdater())) {
      const opened = await openExternal(target);
      useUpdateGateStore.setState({
        installing: false,
        error: opened ? null : `Could not open the download page. Visit ${target}`,
      });
    }
  } catch (err) {
    console.error("Update install failed:", err);
    useUpdateGateStore.setState({
      installing: false,
      installFailed: true,
      error: "Update failed. Please download the latest version manually.",
    });
  }
}

// The banner: what the shell's updater found.
interface UpdateBannerState {
  update: UpdateInfo | null;
  dismissed: boolean;
  checking: boolean;
  upToDate: boolean;
  installing: boolean;
  // A check the user asked for failed: said on screen until the next check.
  checkFailed: boolean;
}

export const useUpdateBannerStore = create<UpdateBannerState>()(() => ({
  update: null,
  dismissed: false,
  checking: false,
  upToDate: false,
  installing: false,
  checkFailed: false,
}));

let upToDateTimer: ReturnType<typeof setTimeout> | null = null;

export function bannerCheckDue(): boolean {
  const last = Number(persistent.get(LAST_UPDATE_CHECK));
  return !Number.isFinite(last) || last <= 0 || now() - last >= BANNER_PERIOD_MS;
}

export async function runBannerCheck(askedByUser: boolean): Promise<void> {
  if (upToDateTimer) clearTimeout(upToDateTimer);
  upToDateTimer = null;
  useUpdateBannerStore.setState({ checking: true, upToDate: false, checkFailed: false });
  try {
    const update = await updaterCheck();
    persistent.set(LAST_UPDATE_CHECK, String(now()));
    if (update) {
      useUpdateBannerStore.setState({ update, dismissed: false });
    } else if (askedByUser) {
      useUpdateBannerStore.setState({ upToDate: true });
      upToDateTimer = setTimeout(() => {
        upToDateTimer = null;
        useUpdateBannerStore.setState({ upToDate: false });
      }, UP_TO_DATE_MS);
    }
  } catch (err) {
    console.error("Update check failed:", err);
    if (askedByUser) useUpdateBannerStore.setState({ checkFailed: true });
  } finally {
    useUpdateBannerStore.setState({ checking: false });
  }
}

export async function pressBannerButton(): Promise<void> {
  if (isMac()) {
    await openExternal(downloadPage());
    return;
  }
  if (useUpdateBannerStore.getState().installing) return;
  useUpdateBannerStore.setState({ installing: true });
  try {
    await updaterDownloadAndInstall();
    await restartApp();
  } catch (err) {
    console.error("Update install failed:", err);
  } finally {
    useUpdateBannerStore.setState({ installing: false });
  }
}

// The profile's "Check for updates" runs the check of the banner shown last.
let registeredBanner: (() => void) | null = null;

export function registerBanner(check: () => void): () => void {
  registeredBanner = check;
  return () => {
    if (registeredBanner === check) registeredBanner = null;
  };
}

export function checkForUpdatesNow(): void {
  if (registeredBanner) registeredBanner();
  else void runBannerCheck(true);
}

export function resetUpdateState(): void {
  if (upToDateTimer) clearTimeout(upToDateTimer);
  upToDateTimer = null;
  registeredBanner = null;
}
