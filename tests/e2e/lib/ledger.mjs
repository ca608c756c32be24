// What the simulator finally holds of a clocked-in stretch, checked for loss and doubling: one
// activity sample a minute with none twice, usage segments one after another, every stored
// screenshot confirmed once, and each inactivity period held once.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";

const SAMPLE_EVERY_MS = 60000;
// A sample is taken after three native calls, which a busy machine can delay by a few seconds.
const SAMPLE_SLACK_MS = 8000;

// `from` and `to`: when the page turned clocked in and clocked out (wall-clock milliseconds).
export async function checkLedger(sim, { from, to }) {
  // The last samples go up once the clock-out is through, a moment after the page shows it.
  const samples = await waitFor(
    "the samples up to the clock-out",
    async () => {
      const all = await sim.received("activitySamples");
      const last = Math.max(...all.map((s) => Date.parse(s.sampledAt)));
      return all.length > 0 && to - last < SAMPLE_EVERY_MS + SAMPLE_SLACK_MS && all;
    },
    20000,
    250,
  ).catch(() => sim.received("activitySamples"));
  const times = samples.map((s) => Date.parse(s.sampledAt)).sort((a, b) => a - b);
  assert.equal(new Set(times).size, times.length, "an activity sample arrived twice");
  assert.ok(times.length > 0, "no activity samples");
  assert.ok(times[0] - from < SAMPLE_SLACK_MS, `the first sample came ${times[0] - from} ms after the clock-in`);
  assert.ok(to - times.at(-1) < SAMPLE_EVERY_MS + SAMPLE_SLACK_MS, `the last sample came ${to - times.at(-1)} ms before the clock-out`);
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1];
    assert.ok(gap < SAMPLE_EVERY_MS + SAMPLE_SLACK_MS, `a gap of ${gap} ms between samples at ${new Date(times[i - 1]).toISOString()}`);
  }

  const usage = await sim.received("appUsage");
  const spans = usage.map((s) => ({ s, start: Date.parse(s.startedAt), end: Date.parse(s.endedAt) })).sort((a, b) => a.start - b.start);
  for (let i = 0; i < spans.length; i++) {
    const { s, start, end } = spans[i];
    assert.ok(Math.abs(end - start - s.durationSeconds * 1000) <= 500, `a segment whose duration is not its span: ${JSON.stringify(s)}`);
    if (i > 0) assert.ok(start >= spans[i - 1].end, `usage segments overlap (one arrived twice?): ${JSON.stringify([spans[i - 1].s, s])}`);
  }

  // A picture on its way at the clock-out is confirmed after the next clock-in.
  const confirmed = await waitFor(
    "every stored screenshot confirmed",
    async () => {
      const keys = (await sim.received("screenshotConfirms")).flatMap((c) => c.confirmed);
      const stored = (await sim.call("GET", "/__sim/objects")).filter((o) => o.uploadedAt && Date.parse(o.uploadedAt) < to - 5000);
      return stored.every((o) => o.confirmed) && keys;
    },
    20000,
    250,
  );
  assert.equal(new Set(confirmed).size, confirmed.length, `a screenshot was confirmed twice: ${JSON.stringify(confirmed)}`);

  const periods = await sim.call("GET", "/__sim/periods");
  const starts = periods.map((p) => p.started_at);
  assert.equal(new Set(starts).size, starts.length, `an inactivity period held twice: ${JSON.stringify(periods)}`);
  return { samples, usage, confirmed, periods };
}

// Items a test saw queued on this computer reach the simulator exactly once each, all under the
// given employee, and nothing else arrives twice.
export async function checkDelivered(sim, { samples = [], segments = [], employeeId }) {
  const kinds = [
    { what: "activity sample", kind: "activitySamples", field: "sampledAt", items: samples },
    { what: "usage segment", kind: "appUsage", field: "startedAt", items: segments },
  ];
  const received = await waitFor(
    "the queued items at the service",
    async () => {
      const lists = await Promise.all(kinds.map((k) => sim.received(k.kind)));
      return kinds.every((k, i) => k.items.every((item) => lists[i].some((r) => r[k.field] === item[k.field]))) && lists;
    },
    30000,
    500,
  );
  kinds.forEach(({ what, field, items }, i) => {
    for (const item of items) {
      const got = received[i].filter((r) => r[field] === item[field]);
      assert.equal(got.length, 1, `the ${what} of ${item[field]} arrived ${got.length} times`);
      assert.equal(got[0].employeeId, employeeId, `the ${what} of ${item[field]} arrived under employee ${got[0].employeeId}`);
    }
    const times = received[i].map((r) => r[field]);
    assert.equal(new Set(times).size, times.length, `a duplicate ${what} arrived`);
  });
}
