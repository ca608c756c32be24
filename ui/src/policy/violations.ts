import { apiClient } from "../api/client";
import { now } from "../lib/clock";

export type ViolationAction = "warned" | "blocked";

// Fire-and-forget: a lost report is not worth holding the warning up.
export function reportViolation(matchedValue: string, windowTitle: string, actionTaken: ViolationAction): void {
  apiClient
    .post("/desktop-tracking/me/violations", {
      blockType: "app",
      matchedValue,
      windowTitle,
      actionTaken,
      occurredAt: new Date(now()).toISOString(),
    })
    .catch(() => {});
}
