import { fakeBridge, paths, serve, settle } from "../test/fakeBridge";
import {
  DEFAULT_INACTIVITY_POLICY,
  closeInactivityPeriod,
  fetchInactivityPolicy,
  flushInactivityPeriods,
  idleClockOutThreshold,
  normalizePolicy,
  openInactivityPeriod,
  useInactivityStore,
} from "../stores/useInactivityStore";
import { logout } from "../app/sessionClose";
import { useAuthStore } from "../stores/useAuthStore";
import { logLines, nativeArgs, scriptNative, signedIn } from "./testkit";

const state = () => useInactivityStore.getState();
const enabled = () => state().setPolicy({ ...DEFAULT_INACTIVITY_POLICY, enabled: true });
const sentPeriods = () =>
  fakeBridge()
    .requests.filter((r) => r.path === "/desktop-inactivity/me/periods")
    .map((r) => (r.json as { periods: Record<string, unknown>[] }).periods);
// The periods as sent, without their keys (the keys have a test of their own).
const sentBodies = () => sentPeriods().map((list) => list.map(({ idempotencyKey: _key, ...p }) => p));

describe("normalising the policy", () => {
  test.each([
    ["timeout of 30 s becomes 600, not 60", { inactivity: { timeoutSeconds: 30 } }, { timeoutSeconds: 600 }],
    ["minutes without seconds", { inactivity: { timeoutMinutes: 5 } }, { timeoutSeconds: 300 }],
    ["numeric text", { inactivity: { timeoutSeconds: "900" } }, { timeoutSeconds: 900 }],
    ["non-numeric threshold", { idleClockOut: { thresholdSeconds: "soon", thresholdMinutes: "later" } }, { idleClockOutSeconds: 600 }],
    ["negative threshold", { idleClockOut: { thresholdSeconds: -5 } }, { idleClockOutSeconds: 600 }],
    ["huge threshold", { idleClockOut: { thresholdSeconds: Infinity } }, { idleClockOutSeconds: 600 }],
    ["threshold in minutes", { idleClockOut: { thresholdMinutes: 15 } }, { idleClockOutSeconds: 900 }],
    ["idle clock-out off only when exactly false", { idleClockOut: { enabled: "no" } }, { idleClockOutEnabled: true }],
    ["idle clock-out off", { idleClockOut: { enabled: false } }, { idleClockOutEnabled: false }],
    ["tracking on only when exactly true", { inactivity: { enabled: "true" } }, { enabled: false }],
    ["heartbeat has no lower bound", { heartbeat: { intervalSeconds: 20 } }, { heartbeatIntervalSeconds: 20 }],
    ["heartbeat 0", { heartbeat: { intervalSeconds: 0 } }, { heartbeatIntervalSeconds: 600 }],
    ["no object", "nothing", DEFAULT_INACTIVITY_POLICY],
  ])("%s", (_name, data, expected) => {
    expect(normalizePolicy(data)).toMatchObject(expected);
  });

  test("break reasons keep texts with a code and a label, never 'other'", () => {
    const policy = normalizePolicy({
      inactivity: {
        breakReasons: [
          { code: "lunch", label: "Lunch", extra: 1 },
          { code: "other", label: "Other" },
          { code: "nolabel" },
          { code: "", label: "Empty" },
          { code: 5, label: "Number" },
          "coffee",
          { code: "call", label: "Call" },
        ],
      },
    });
    expect(policy.breakReasons).toEqual([
      { code: "lunch", label: "Lunch" },
      { code: "call", label: "Call" },
    ]);
  });
});

describe("the threshold in effect", () => {
  test.each([
    [false, 900, 600],
    [true, 45, 600],
    [true, 900, 900],
    [true, Number.NaN, 600],
  ])("loaded %s, policy %s → %s", (loaded, seconds, expected) => {
    useInactivityStore.setState({ loaded, policy: { ...DEFAULT_INACTIVITY_POLICY, idleClockOutSeconds: seconds } });
    expect(idleClockOutThreshold()).toBe(expected);
  });
});

describe("reading and pushing the policy", () => {
  beforeEach(() => {
    scriptNative();
    signedIn();
    for (const c of ["set_inactive_tracking", "set_idle_threshold", "set_idle_clockout_enabled"]) fakeBridge().on(c, () => null);
  });
  const policyAnswer = {
    body: {
      data: {
        inactivity: { enabled: true, timeoutSeconds: 300 },
        idleClockOut: { enabled: true, thresholdSeconds: 900 },
        heartbeat: { intervalSeconds: 120 },
      },
    },
  };

  test("pushes the three values in order after every read, and logs only a change", async () => {
    serve({ "GET /desktop-inactivity/me/policy": policyAnswer });
    await fetchInactivityPolicy();
    await fetchInactivityPolicy();
    expect(
      fakeBridge()
        .native()
        .filter((c) => c.name.startsWith("set_i"))
        .map((c) => [c.name, c.args]),
    ).toEqual([
      ["set_inactive_tracking", { enabled: true, keepaliveSecs: 120 }],
      ["set_idle_threshold", { seconds: 900 }],
      ["set_idle_clockout_enabled", { enabled: true }],
      ["set_inactive_tracking", { enabled: true, keepaliveSecs: 120 }],
      ["set_idle_threshold", { seconds: 900 }],
      ["set_idle_clockout_enabled", { enabled: true }],
    ]);
    expect(logLines().filter((l) => l.includes("[Inactivity] policy:"))).toEqual(["[renderer] [Inactivity] policy: inactiveTracking=true timeout=300s idleClockOut=true after=900s heartbeat=120s"]);
    expect(state()).toMatchObject({ loaded: true, policy: { idleClockOutSeconds: 900 } });
  });

  // The native side as it is: whole numbers only, a refusal for anything else.
  const wholeOnly = (name: string) => (args: Record<string, unknown> | undefined) => {
    const value = Object.values(args ?? {}).find((v) => typeof v === "number");
    if (value !== undefined && !Number.isInteger(value)) throw `${name}: expected a non-negative whole number`;
    return null;
  };

  test.each([
    ["4.1 minutes and a fractional heartbeat", { thresholdMinutes: 4.1 }, 90.5, { seconds: 246 }, { keepaliveSecs: 91 }],
    ["a heartbeat below the native range", { thresholdSeconds: 600 }, 20, { seconds: 600 }, { keepaliveSecs: 60 }],
    ["a heartbeat above it", { thresholdSeconds: 1200.4 }, 3600, { seconds: 1200 }, { keepaliveSecs: 900 }],
  ])("%s: whole numbers within the native ranges, and 'disabled' arrives", async (_case, idle, heartbeat, threshold, tracking) => {
    for (const c of ["set_inactive_tracking", "set_idle_threshold"]) fakeBridge().on(c, wholeOnly(c));
    serve({
      "GET /desktop-inactivity/me/policy": {
        body: { data: { inactivity: { enabled: true }, idleClockOut: { enabled: false, ...idle }, heartbeat: { intervalSeconds: heartbeat } } },
      },
    });
    await fetchInactivityPolicy();
    expect(nativeArgs("set_idle_threshold")).toEqual([threshold]);
    expect(nativeArgs("set_inactive_tracking")).toEqual([{ enabled: true, ...tracking }]);
    expect(nativeArgs("set_idle_clockout_enabled")).toEqual([{ enabled: false }]);
    expect(logLines().filter((l) => l.includes("refused"))).toEqual([]);
  });

  test("a refused push is logged with its value and the other settings still go; a failed read changes nothing", async () => {
    fakeBridge().on("set_idle_threshold", () => {
      throw "refused";
    });
    serve({ "GET /desktop-inactivity/me/policy": policyAnswer });
    await fetchInactivityPolicy();
    expect(nativeArgs("set_idle_clockout_enabled")).toEqual([{ enabled: true }]);
    expect(logLines().filter((l) => l.includes("refused"))).toEqual(["[renderer] [Inactivity] native side refused set_idle_threshold 900: refused"]);
    serve({ "GET /desktop-inactivity/me/policy": { status: 500, body: {} } });
    await fetchInactivityPolicy();
    expect(state().policy.timeoutSeconds).toBe(300);
    expect(fakeBridge().native("set_inactive_tracking")).toHaveLength(1);
  });

  test("a policy answer that arrives after sign-out is dropped", async () => {
    let answer: (a: typeof policyAnswer) => void = () => {};
    serve({ "GET /desktop-inactivity/me/policy": () => new Promise((r) => (answer = r)) });
    const reading = fetchInactivityPolicy();
    await settle();
    useAuthStore.getState().sessionExpired();
    answer(policyAnswer);
    await reading;
    expect(state()).toMatchObject({ loaded: false, policy: DEFAULT_INACTIVITY_POLICY });
    expect(fakeBridge().native("set_idle_threshold")).toHaveLength(0);
  });
});

describe("inactivity periods", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    scriptNative();
    signedIn();
    serve({ "POST /desktop-inactivity/me/periods": { body: { data: { trackingEnabled: true } } } });
  });

  test("opening needs the policy on and no open period; it is backdated and sent at once", async () => {
    openInactivityPeriod(120);
    expect(state().open).toBeNull();
    enabled();
    const t = Date.now();
    openInactivityPeriod(120);
    openInactivityPeriod(5);
    expect(state().open).toMatchObject({ startedAt: new Date(t - 120000).toISOString(), endedAt: null });
    await settle();
    expect(sentBodies()).toEqual([[{ startedAt: new Date(t - 120000).toISOString(), endedAt: null }]]);
  });

  test("a period of 4 hours or more ends locally and is closed on the service at the window's last second", async () => {
    enabled();
    openInactivityPeriod(0);
    const startedAt = state().open!.startedAt;
    await settle();
    vi.setSystemTime(Date.now() + 4 * 3600000 + 20000);
    closeInactivityPeriod(10);
    await settle();
    expect(state()).toMatchObject({ open: null, queue: [] });
    expect(logLines()).toContain(`[renderer] [Inactivity] period ${startedAt} ran 240 min, past the break window — closed at its last moment, ${new Date(Date.parse(startedAt) + 4 * 3600000 - 1000).toISOString()}`);
    const end = new Date(Date.parse(startedAt) + 4 * 3600000 - 1000).toISOString();
    expect(sentBodies()).toEqual([[{ startedAt, endedAt: null }], [{ startedAt, endedAt: end }]]);
  });

  test("the service's trackingEnabled false forgets queued and open periods", async () => {
    enabled();
    useInactivityStore.setState({
      queue: [{ startedAt: "2026-01-05T10:00:00.000Z", endedAt: "2026-01-05T10:20:00.000Z" }],
      open: { startedAt: "2026-01-05T11:00:00.000Z", endedAt: null },
    });
    serve({ "POST /desktop-inactivity/me/periods": { body: { data: { trackingEnabled: false } } } });
    await flushInactivityPeriods();
    expect(state()).toMatchObject({ queue: [], open: null });
  });

  test("a period closed during an upload goes with the next flush; the sent ones not twice", async () => {
    enabled();
    const first = { startedAt: "2026-01-05T10:00:00.000Z", endedAt: "2026-01-05T10:20:00.000Z" };
    useInactivityStore.setState({ queue: [first] });
    let release: () => void = () => {};
    serve({
      "POST /desktop-inactivity/me/periods": () => new Promise((r) => (release = () => r({ body: { data: { trackingEnabled: true } } }))),
    });
    const flushing = flushInactivityPeriods();
    await settle();
    openInactivityPeriod(700);
    closeInactivityPeriod(0);
    await flushInactivityPeriods();
    expect(sentBodies()).toHaveLength(1);
    release();
    await flushing;
    expect(state().queue).toHaveLength(1);
    serve({ "POST /desktop-inactivity/me/periods": { body: { data: {} } } });
    await flushInactivityPeriods();
    const bodies = sentBodies();
    expect(bodies).toHaveLength(2);
    expect(bodies[1]).toHaveLength(1);
    expect(bodies[1][0]).not.toEqual(first);
    expect(state().queue).toEqual([]);
  });

  test("a failed upload keeps everything; the queue holds the last 100", async () => {
    enabled();
    serve({ "POST /desktop-inactivity/me/periods": { status: 500, body: {} } });
    for (let i = 0; i < 105; i++) {
      openInactivityPeriod(60);
      closeInactivityPeriod(0);
      await settle();
    }
    expect(state().queue).toHaveLength(100);
    expect(paths().length).toBeGreaterThan(0);
  });
});

describe("a period the service holds open is always closed", () => {
  const owner = { email: "ana@acme.test", employee: { id: 7 } };
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date("2026-01-05T15:00:00Z") });
    scriptNative();
    signedIn();
    serve({ "POST /desktop-inactivity/me/periods": { body: { data: { trackingEnabled: true } } } });
  });
  const signIn = (user: object = owner) => {
    signedIn();
    serve({
      "GET /auth/me": { body: { data: user } },
      "POST /desktop-inactivity/me/periods": { body: { data: { trackingEnabled: true } } },
    });
    localStorage.setItem("remember_me", "1");
    return useAuthStore.getState().loadUser();
  };

  test("a period left open when the app ended stays open after the next start, with its key, until the user is back", async () => {
    await signIn();
    enabled();
    openInactivityPeriod(600);
    const { startedAt, idempotencyKey } = state().open!;
    await settle();
    // the process ends with the period open, the user still away; the next start restores the session
    useInactivityStore.getState().reset();
    useAuthStore.setState({ isAuthenticated: false, isLoading: true });
    await signIn();
    enabled();
    expect(state().open).toEqual({ startedAt, endedAt: null, idempotencyKey });
    vi.setSystemTime(Date.now() + 20 * 60000);
    closeInactivityPeriod(3);
    await settle();
    expect(sentPeriods().at(-1)).toEqual([{ startedAt, endedAt: new Date(Date.now() - 3000).toISOString(), idempotencyKey }]);
    // taken by the service: not sent again at the start after
    useAuthStore.setState({ isAuthenticated: false, isLoading: true });
    await signIn();
    expect(state()).toMatchObject({ open: null, queue: [] });
  });

  test("a break open when the company turns the inactivity policy off ends then, and the service is told", async () => {
    await signIn();
    enabled();
    openInactivityPeriod(600);
    const { startedAt } = state().open!;
    await settle();
    serve({
      "GET /desktop-inactivity/me/policy": { body: { data: { inactivity: { enabled: false } } } },
      "POST /desktop-inactivity/me/periods": { body: { data: { trackingEnabled: false } } },
    });
    await fetchInactivityPolicy();
    await settle();
    expect(sentBodies().at(-1)).toEqual([{ startedAt, endedAt: new Date(Date.now()).toISOString() }]);
    expect(state()).toMatchObject({ open: null, queue: [] });
  });

  test("another user's unclosed period is neither sent nor forgotten", async () => {
    await signIn();
    enabled();
    openInactivityPeriod(600);
    await settle();
    useAuthStore.getState().sessionExpired();
    await signIn({ email: "bo@acme.test", employee: { id: 8 } });
    expect(state().queue).toEqual([]);
    useAuthStore.getState().sessionExpired();
    await signIn();
    expect(state().open).not.toBeNull();
  });

  test("signing out ends an open period now", async () => {
    await signIn();
    enabled();
    openInactivityPeriod(600);
    const startedAt = state().open!.startedAt;
    await settle();
    await logout();
    expect(sentBodies().at(-1)).toEqual([{ startedAt, endedAt: new Date(Date.now()).toISOString() }]);
  });
});
