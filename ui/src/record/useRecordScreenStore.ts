// Whether "What is recorded today" is shown, opened from the "Monitoring" badge or the tray.
import { create } from "zustand";
import { onSessionEnd } from "../lib/session";
import { onNativeEvent } from "../native/events";

export const OPEN_RECORD_EVENT = "shell://open-record";

export const useRecordScreenStore = create<{ open: boolean; setOpen(open: boolean): void }>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));

onSessionEnd("screens", () => useRecordScreenStore.getState().setOpen(false));

// The tray's "What is recorded today"; returns the unlisten.
export function listenForRecordRequests(): () => void {
  return onNativeEvent(OPEN_RECORD_EVENT, () => useRecordScreenStore.getState().setOpen(true));
}
