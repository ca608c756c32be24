import { now } from "../lib/clock";
import { sendNow } from "../tracking/queuedUploads";

export type ViolationAction = "warned" | "blocked";

// Sent at once and kept in the outbox until the service has it, so a report it does not take now
// goes out later; the warning never waits for it.
export function reportViolation(matchedValue: string, windowTitle: string, actionTaken: ViolationAction): void {
  const occurredAt = new Date(now()).toISOString();
  const violation = { blockType: "app", matchedValue, windowTitle, actionTaken, occurredAt };
  void sendNow("violations", `${occurredAt}|${matchedValue}`, occurredAt, violation);
}
