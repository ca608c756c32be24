import { isMac } from "../app/updates/updateLogic";
import { now } from "../lib/clock";
import { persistent } from "../lib/storage";
import { installPrivilegedHelper, privilegedHelperStatus } from "../native/commands";
import type { BlockLists } from "./policyInputs";

export const HELPER_INSTALL_KEY = "pelmo_helper_install_attempt";
const SPACING_MS = 6 * 3600 * 1000;

// Installs the helper once blocking needs it: at most one attempt per returned function and
// per six hours across restarts. On macOS the user asks for it from the home screen instead.
export function createHelperAutoInstall(alive: () => boolean): (lists: BlockLists) => Promise<void> {
  let tried = false;
  let asking = false;
  return async ({ blockedApps, blockedDomains }) => {
    if (isMac() || tried || asking) return;
    if (blockedApps.length === 0 && blockedDomains.length === 0) return;
    asking = true;
    const installed = await privilegedHelperStatus().catch(() => null);
    asking = false;
    if (installed !== false || tried || !alive()) return;
    const last = Number(persistent.get(HELPER_INSTALL_KEY) ?? "0");
    if (Number.isFinite(last) && now() - last < SPACING_MS) return;
    tried = true;
    persistent.set(HELPER_INSTALL_KEY, String(now()));
    await installPrivilegedHelper().catch(() => {});
  };
}
