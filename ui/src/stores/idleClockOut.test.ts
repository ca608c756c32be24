import { LAST_ACTIVE_TOLERANCE_MS, recordLastActive } from "./idleClockOut";

describe("the stored last activity", () => {
  const stored = () => localStorage.getItem("last_active_at_ms");
  const at = 1_800_000_000_000;

  test.each([
    ["nothing stored yet", null, at, String(at)],
    ["the same instant read again a second later", String(at), at + 1000, String(at)],
    ["just inside the tolerance", String(at), at + LAST_ACTIVE_TOLERANCE_MS - 1, String(at)],
    ["new input, the tolerance on", String(at), at + LAST_ACTIVE_TOLERANCE_MS, String(at + LAST_ACTIVE_TOLERANCE_MS)],
    ["an earlier instant (a clock set back)", String(at), at - 5000, String(at - 5000)],
    ["an unreadable value", "not a number", at, String(at)],
  ])("%s", (_, before, recorded, after) => {
    if (before !== null) localStorage.setItem("last_active_at_ms", before);
    recordLastActive(recorded);
    expect(stored()).toBe(after);
  });
});
