import { create } from "zustand";
import { BUILD_FLAVOUR } from "../api/config";
import { isMac as onMac } from "../app/updates/updateLogic";
import { installPrivilegedHelper, privilegedHelperStatus } from "../native/commands";

async function readStatus(): Promise<boolean | null> {
  try {
    const answer = await privilegedHelperStatus();
    return typeof answer === "boolean" ? answer : null;
  } catch {
    return null;
  }
}

// Whether the privileged helper is installed, where clocking in depends on it. `available`
// null means not known (never checked, or the check failed).
export interface HelperGateState {
  available: boolean | null;
  checking: boolean;
  installing: boolean;
  checkHelper(): Promise<boolean | null>;
  requestAdminAccess(): Promise<void>;
}

export const useHelperGateStore = create<HelperGateState>()((set) => ({
  available: null,
  checking: false,
  installing: false,
  checkHelper: async () => {
    if (!onMac()) {
      set({ available: true });
      return true;
    }
    set({ checking: true });
    const available = await readStatus();
    set({ available, checking: false });
    return available;
  },
  requestAdminAccess: async () => {
    if (!onMac() || BUILD_FLAVOUR !== "velqo") return;
    set({ installing: true });
    await installPrivilegedHelper().catch(() => {});
    const available = await readStatus();
    set({ available, installing: false });
  },
}));

export const macAdminGateBlocks = (available: boolean | null): boolean => onMac() && available === false;
