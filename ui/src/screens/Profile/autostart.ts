// Launch at startup: the login item, switched on once on the first run and left to the user after.
import { persistent } from "../../lib/storage";
import { autostartDisable, autostartEnable, autostartIsEnabled } from "../../native/plugins";

export const AUTOSTART_INITIALIZED = "autostart_initialized";

// The login item's state after the one-time default; throws when the facility fails.
export async function readAutostart(): Promise<boolean> {
  let enabled = await autostartIsEnabled();
  if (persistent.get(AUTOSTART_INITIALIZED) === null) {
    if (!enabled) {
      await autostartEnable();
      enabled = true;
    }
    persistent.set(AUTOSTART_INITIALIZED, "1");
  }
  return enabled;
}

export async function setAutostart(enabled: boolean): Promise<void> {
  await (enabled ? autostartEnable() : autostartDisable());
}
