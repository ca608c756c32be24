import { useEffect } from "react";
import { listenForRecordRequests } from "./useRecordScreenStore";

// Mounted with the signed-in shell: the tray's request opens the screen.
export function RecordRequests() {
  useEffect(() => listenForRecordRequests(), []);
  return null;
}
