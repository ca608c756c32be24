import { beginSession, endSession } from "../lib/session";
import { closeInactivityPeriod, openInactivityPeriod, resetInactivityFlush, useInactivityStore } from "../stores/useInactivityStore";
import { reportViolation } from "../policy/violations";
import { fakeBridge, serve } from "../test/fakeBridge";
import { queuedItems, resetOutbox } from "./outbox";
import { OLDEST_ACCEPTED_MS, queueFor, resetQueuedUploads, sendQueued } from "./queuedUploads";
import { logLines, signedIn } from "./testkit";

const SAMPLES = "/desktop-tracking/me/activity-samples";
const VIOLATIONS = "/desktop-tracking/me/violations";
const PERIODS = "/desktop-inactivity/me/periods";
const posted = (path: string) =>
  fakeBridge()
    .requests.filter((r) => r.path === path)
    .map((r) => r.json as Record<string, unknown>);
const sampleAt = (ms: number) => ({ sampledAt: new Date(ms).toISOString(), intervalSeconds: 60, idleSeconds: 0 });
const queueSample = (ms: number) => queueFor("samples", new Date(ms).toISOString(), new Date(ms).toISOString(), sampleAt(ms));

let status = 200;
beforeEach(() => {
  signedIn();
  status = 200;
  fakeBridge().on("append_log", () => null);
  serve({
    [`POST ${SAMPLES}`]: () => ({ status, body: {} }),
    [`POST ${VIOLATIONS}`]: () => ({ status, body: {} }),
    [`POST ${PERIODS}`]: () => ({ status, body: { data: { trackingEnabled: true } } }),
  });
});

// What a page reload or a new process keeps: the IndexedDB, nothing in memory.
function restart() {
  endSession("dropped");
  resetOutbox();
  resetQueuedUploads();
}

// A sign-in, and time for what it sends.
const signInAs = async (owner: string) => {
  beginSession(owner);
  await new Promise((r) => setTimeout(r, 100));
};

test("items queued before a restart go to their own user once, in order, and never to another user", async () => {
  await signInAs("demo:1");
  status = 503;
  const t = Date.now();
  await queueSample(t - 120000);
  await queueSample(t - 60000);
  await sendQueued("samples");
  expect(posted(SAMPLES)).toHaveLength(1);
  restart();
  status = 200;

  await signInAs("demo:2");
  expect(posted(SAMPLES)).toHaveLength(1);
  restart();

  await signInAs("demo:1");
  await vi.waitFor(() => expect(posted(SAMPLES)).toHaveLength(2));
  expect((posted(SAMPLES)[1].samples as { sampledAt: string }[]).map((s) => s.sampledAt)).toEqual([new Date(t - 120000).toISOString(), new Date(t - 60000).toISOString()]);
  expect(await queuedItems("samples", "demo:1")).toEqual([]);
  restart();
  await signInAs("demo:1");
  expect(posted(SAMPLES)).toHaveLength(2);
});

test("items older than the service accepts are dropped with one line naming how many", async () => {
  beginSession("demo:1");
  const t = Date.now();
  await queueSample(t - OLDEST_ACCEPTED_MS - 60000);
  await queueSample(t - OLDEST_ACCEPTED_MS - 120000);
  await queueSample(t - 60000);
  await sendQueued("samples");
  expect(posted(SAMPLES).map((b) => (b.samples as unknown[]).length)).toEqual([1]);
  expect(logLines()).toContain("[renderer] [Outbox] dropped 2 activity samples older than 7 days");
  expect(await queuedItems("samples", "demo:1")).toEqual([]);
});

test.each([
  [503, 1, false],
  [0, 1, false],
  [422, 0, true],
  [400, 0, true],
])("an upload answered %s keeps %s item for later (dropped with a line: %s)", async (answer, kept, logged) => {
  beginSession("demo:1");
  if (answer === 0) fakeBridge().on("plugin:http|fetch", () => Promise.reject("connection refused"));
  status = answer;
  await queueSample(Date.now());
  await sendQueued("samples");
  expect(await queuedItems("samples", "demo:1")).toHaveLength(kept);
  expect(logLines().some((l) => l.includes("the service refused 1 activity samples; dropped"))).toBe(logged);
});

test("the same item queued twice, and two uploads at once, send it once", async () => {
  beginSession("demo:1");
  const t = Date.now();
  await queueSample(t);
  await queueSample(t);
  await Promise.all([sendQueued("samples"), sendQueued("samples")]);
  expect(posted(SAMPLES).map((b) => (b.samples as unknown[]).length)).toEqual([1]);
});

test("a violation the service did not take is sent when its user is back, once", async () => {
  beginSession("demo:1");
  status = 503;
  reportViolation("Steam", "Store", "warned");
  await vi.waitFor(async () => expect(await queuedItems("violations", "demo:1")).toHaveLength(1));
  expect(posted(VIOLATIONS)).toHaveLength(1);
  restart();
  status = 200;
  await signInAs("demo:1");
  await vi.waitFor(() => expect(posted(VIOLATIONS)).toHaveLength(2));
  expect(posted(VIOLATIONS)[1]).toMatchObject({ blockType: "app", matchedValue: "Steam", actionTaken: "warned" });
  // one item, one key: in the header, the same both times, never in the body
  const keys = fakeBridge()
    .requests.filter((r) => r.path === VIOLATIONS)
    .map((r) => r.headers["idempotency-key"]);
  expect(keys[0]).toMatch(/^[0-9a-f-]{36}$/);
  expect(keys[1]).toBe(keys[0]);
  expect(posted(VIOLATIONS).every((b) => !("idempotencyKey" in b))).toBe(true);
  await vi.waitFor(async () => expect(await queuedItems("violations", "demo:1")).toEqual([]));
});

test("a batch sent again after its answer was lost carries the keys its items got when queued", async () => {
  beginSession("demo:1");
  const t = Date.now();
  await queueSample(t);
  await queueSample(t + 60000);
  status = 504;
  await sendQueued("samples");
  restart();
  status = 200;
  await signInAs("demo:1");
  await vi.waitFor(async () => expect(await queuedItems("samples", "demo:1")).toEqual([]));
  const [first, ...again] = posted(SAMPLES).map((b) => (b.samples as { idempotencyKey: string }[]).map((x) => x.idempotencyKey));
  expect(new Set(first).size).toBe(2);
  expect(again.length).toBeGreaterThan(0);
  for (const keys of again) expect(keys).toEqual(first);
});

test("every break closed while the service was away is sent after a restart, not only the last", async () => {
  const tracked = () => useInactivityStore.setState({ loaded: true, policy: { ...useInactivityStore.getState().policy, enabled: true } });
  tracked();
  await signInAs("demo:1");
  status = 503;
  for (const idle of [900, 600]) {
    openInactivityPeriod(idle);
    await closeInactivityPeriod(idle - 120);
  }
  await vi.waitFor(async () => expect(await queuedItems("periods", "demo:1")).toHaveLength(2));
  useInactivityStore.getState().reset();
  resetInactivityFlush();
  restart();
  status = 200;
  tracked();
  const before = posted(PERIODS).length;
  await signInAs("demo:1");
  await vi.waitFor(() => expect(posted(PERIODS).length).toBeGreaterThan(before));
  const last = posted(PERIODS).at(-1)!.periods as { endedAt: string | null }[];
  expect(last).toHaveLength(2);
  expect(last.every((p) => p.endedAt !== null)).toBe(true);
  await vi.waitFor(async () => expect(await queuedItems("periods", "demo:1")).toEqual([]));
});
