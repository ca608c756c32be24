// Closing the window while clocked in: the ordered close of the session, then close whatever
// happened.
import { windowDestroy } from "../native/plugins";
import { closeClockedInSession } from "./sessionClose";

let closing = false;

export function isClosing(): boolean {
  return closing;
}

export async function clockOutAndClose(): Promise<void> {
  closing = true;
  await closeClockedInSession();
  try {
    await windowDestroy();
  } catch (err) {
    console.error("[Close] destroy failed:", err);
  }
}

export function resetCloseFlow(): void {
  closing = false;
}
