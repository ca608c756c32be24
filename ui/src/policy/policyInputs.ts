// What the blocking policy reads from other stores, in one place.
import { useClockStore } from "../stores/useClockStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";

export interface BlockLists {
  blockedApps: string[];
  blockedDomains: string[];
}

export const blockLists = (): BlockLists => {
  const { blockedApps, blockedDomains } = useDesktopConfigStore.getState().config;
  return { blockedApps, blockedDomains };
};

// Calls `fn` whenever the configuration's lists are replaced (every good read hands new ones).
export function onBlockListsReplaced(fn: (lists: BlockLists) => void): () => void {
  return useDesktopConfigStore.subscribe((s, prev) => {
    if (s.config.blockedApps !== prev.config.blockedApps || s.config.blockedDomains !== prev.config.blockedDomains) fn({ blockedApps: s.config.blockedApps, blockedDomains: s.config.blockedDomains });
  });
}

export const isClockedIn = (): boolean => useClockStore.getState().isClockedIn;

export function onClockedInChange(fn: (clocked: boolean) => void): () => void {
  return useClockStore.subscribe((s, prev) => {
    if (s.isClockedIn !== prev.isClockedIn) fn(s.isClockedIn);
  });
}
