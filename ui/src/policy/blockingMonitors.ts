import { every } from "../lib/clock";
import { createForegroundCheck } from "./foreground";
import { createHelperAutoInstall } from "./helperInstall";
import { createHostsSync } from "./hostsSync";
import { blockLists, isClockedIn, onBlockListsReplaced, onClockedInChange } from "./policyInputs";

const FOREGROUND_PERIOD_MS = 3000;

// Runs the blocking policy for the signed-in time: the hosts block follows the website list,
// the application in front is checked every 3 s while clocked in, and the helper is installed
// when a list needs it. Returns the stop function; answers arriving after it are dropped.
export function startBlockingMonitors(): () => void {
  let live = true;
  const alive = () => live;
  const syncHosts = createHostsSync(alive);
  const autoInstall = createHelperAutoInstall(alive);
  const checkForeground = createForegroundCheck(alive);
  let stopForeground: (() => void) | null = null;

  const placeForegroundCheck = () => {
    const wanted = isClockedIn() && blockLists().blockedApps.length > 0;
    if (wanted === (stopForeground !== null)) return;
    if (!wanted) {
      stopForeground?.();
      stopForeground = null;
      return;
    }
    const tick = () => void checkForeground(blockLists().blockedApps);
    tick();
    stopForeground = every(FOREGROUND_PERIOD_MS, tick);
  };

  const onLists = () => {
    const lists = blockLists();
    void syncHosts(lists.blockedDomains);
    void autoInstall(lists);
    placeForegroundCheck();
  };

  const stopLists = onBlockListsReplaced(onLists);
  const stopClock = onClockedInChange(placeForegroundCheck);
  onLists();
  return () => {
    live = false;
    stopLists();
    stopClock();
    stopForeground?.();
    stopForeground = null;
  };
}
