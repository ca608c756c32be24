/// <reference types="node" />
// The interface against the real HR service simulator over loopback: proves that the wire
// shapes of sign-in and attendance agree. The fake bridge forwards "plugin:http|fetch" to it.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fakeBridge, TEST_SETTINGS } from "../test/fakeBridge";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { IP_BLOCKED_MESSAGE } from "../api/client";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import {
  closeInactivityPeriod,
  fetchInactivityPolicy,
  flushInactivityPeriods,
  openInactivityPeriod,
  useInactivityStore,
} from "../stores/useInactivityStore";
import { flushPendingScreenshots, loadPendingScreenshots, uploadScreenshotViaPresign } from "../tracking/screenshots";

const DEVSERVER = resolve(__dirname, "../../../devserver");
const present = existsSync(resolve(DEVSERVER, "package.json"));
// The simulator's main demo account (devserver/README.md, "Demo account").
const DEMO = { workspace: "demo", identifier: "alex@demo.test", password: "Pelmo#2026" };
const TWO_FACTOR = { identifier: "sam@demo.test", password: "Pelmo#2026", code: "123456" };
const FIRST_LOGIN = { identifier: "jordan@demo.test", password: "Welcome#2026" };

if (!present) {
  console.info("simulator suite skipped: devserver/ is not in this checkout");
}

describe.skipIf(!present)("against the simulator", () => {
  let server: ChildProcess;
  let base = "";

  beforeAll(async () => {
    if (!existsSync(resolve(DEVSERVER, "node_modules/tsx"))) {
      throw new Error("the simulator's packages are missing: run `npm ci` in devserver/ (scripts/bootstrap does)");
    }
    server = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
      cwd: DEVSERVER,
      env: { ...process.env, PORT: "0", HOST: "127.0.0.1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    base = await new Promise<string>((ok, fail) => {
      let out = "";
      const timer = setTimeout(() => fail(new Error(`simulator did not start:\n${out}`)), 20000);
      const read = (chunk: Buffer) => {
        out += chunk.toString();
        const m = /(http:\/\/127\.0\.0\.1:\d+)\/api\/v1/.exec(out);
        if (m) {
          clearTimeout(timer);
          ok(m[1]);
        }
      };
      server.stdout!.on("data", read);
      server.stderr!.on("data", read);
      server.on("exit", (code) => fail(new Error(`simulator exited (${code}):\n${out}`)));
    });
  }, 30000);

  afterAll(() => {
    server?.kill("SIGTERM");
  });

  // The simulator's test controls.
  async function sim(path: string, body?: unknown): Promise<unknown> {
    const res = await fetch(`${base}/__sim${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`control ${path} answered ${res.status}`);
    return res.json();
  }

  const clock = () => useClockStore.getState();
  const signIn = () => useAuthStore.getState().login(DEMO.workspace, DEMO.identifier, DEMO.password);

  beforeEach(async () => {
    await sim("/reset", {});
    const apiOrigin = new URL(TEST_SETTINGS.apiUrl).origin;
    fakeBridge()
      .on("get_agent_id", () => "integration-agent-0001")
      .on("plugin:http|fetch", async (args) => {
        const a = args as { method: string; url: string; headers: Record<string, string>; body?: string; bodyBase64?: string };
        const body = a.bodyBase64 !== undefined ? Buffer.from(a.bodyBase64, "base64") : a.body;
        const res = await fetch(a.url.replace(apiOrigin, base), { method: a.method, headers: a.headers, body });
        const headers: Record<string, string> = {};
        res.headers.forEach((v, k) => (headers[k] = v));
        return { status: res.status, statusText: res.statusText, headers, body: await res.text() };
      });
  });

  test("sign in, clock in, clock out, sign out", async () => {
    const auth = useAuthStore.getState();
    await auth.login(DEMO.workspace, DEMO.identifier, DEMO.password);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
    expect(useAuthStore.getState().user?.email).toBe(DEMO.identifier);

    await clock().fetchShiftAndStats();
    expect(clock().weeklyStats).toHaveLength(7);
    await clock().fetchStatus();
    if (clock().isClockedIn) await clock().clockOut();

    await clock().clockIn();
    expect(clock()).toMatchObject({ isClockedIn: true, error: null });
    expect(await clock().fetchStatus()).toBe("open");
    expect(clock().foreignSession).toBe(false);

    expect(await clock().clockOut()).toBe(true);
    expect(clock()).toMatchObject({ isClockedIn: false, error: null });
    expect(await clock().fetchStatus()).toBe("closed");

    await useAuthStore.getState().logout();
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  test("a wrong password is an error on the page, not an expired session", async () => {
    await expect(useAuthStore.getState().login(DEMO.workspace, DEMO.identifier, "wrong")).rejects.toBeTruthy();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, sessionEndedReason: null });
  });

  test("two-factor and first-login sign-in", async () => {
    const auth = () => useAuthStore.getState();
    const first = await auth().login(DEMO.workspace, TWO_FACTOR.identifier, TWO_FACTOR.password);
    expect(first.requiresTwoFactor).toBe(true);
    await auth().verifyTwoFactor(first.tempToken!, TWO_FACTOR.code);
    expect(auth().user?.email).toBe(TWO_FACTOR.identifier);
    await auth().logout();

    const reset = await auth().login(DEMO.workspace, FIRST_LOGIN.identifier, FIRST_LOGIN.password);
    expect(reset.requiresPasswordReset).toBe(true);
    await auth().completeFirstLoginReset(DEMO.workspace, reset.tempToken!, "A-new-password-2026");
    expect(auth().user?.email).toBe(FIRST_LOGIN.identifier);
  });

  test("short-lived access tokens are refreshed before the call", async () => {
    await sim("/settings", { accessTtlSecs: 60 });
    await signIn();
    expect(await clock().fetchStatus()).not.toBeNull();
    const journal = (await sim("/requests")) as unknown;
    expect(JSON.stringify(journal)).toContain("/auth/refresh");
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });

  test("a session the service closed for missing keep-alives is explained at clock-out", async () => {
    await signIn();
    await clock().clockIn();
    await sim("/sessions/close", { email: DEMO.identifier, reason: "stale_keepalive" });
    expect(await clock().clockOut()).toBe(false);
    expect(clock().serverClosedNotice).toMatch(/^You were clocked out at \d\d:\d\d [AP]M — the app stopped reporting$/);
  });

  test("an automatic clock-out of a session owned by another device is refused", async () => {
    await signIn();
    await sim("/sessions/open", { email: DEMO.identifier, agentId: "other-device-agent-0001" });
    await clock().fetchStatus();
    expect(clock()).toMatchObject({ isClockedIn: true, foreignSession: true });
    await expect(clock().clockOut({ source: "idle", reason: "idle", idleSeconds: 700 })).rejects.toBeTruthy();
    expect(clock()).toMatchObject({ isClockedIn: true, foreignSession: true, error: null });
  });

  test("an address block ends the session with its message", async () => {
    await signIn();
    await sim("/ip-block", { blocked: true });
    await clock().fetchStatus();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, sessionEndedReason: IP_BLOCKED_MESSAGE });
  });

  test("tracking: configuration, policy, a screenshot through object storage, an inactivity period", async () => {
    await signIn();
    await clock().fetchStatus();
    if (!clock().isClockedIn) await clock().clockIn();
    fakeBridge().on("set_inactive_tracking", () => null).on("set_idle_threshold", () => null).on("set_idle_clockout_enabled", () => null);

    await useDesktopConfigStore.getState().fetchConfig();
    expect(useDesktopConfigStore.getState()).toMatchObject({ loaded: true, config: { screenshot: { enabled: true, intervalSeconds: 300 } } });
    await fetchInactivityPolicy();
    expect(useInactivityStore.getState()).toMatchObject({ loaded: true, policy: { enabled: true, timeoutSeconds: 300, idleClockOutSeconds: 600 } });
    expect(useInactivityStore.getState().policy.breakReasons.map((r) => r.code)).toEqual(["meeting", "client_call", "training"]);

    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9]).toString("base64");
    const meta = { capturedAt: new Date().toISOString(), activeApp: "Editor", activeWindowTitle: "notes" };
    expect(await uploadScreenshotViaPresign(jpeg, meta)).toBe(true);
    const [pending] = loadPendingScreenshots();
    await flushPendingScreenshots();
    expect(loadPendingScreenshots()).toEqual([]);
    const objects = (await sim("/objects")) as { key: string; size: number; contentType: string; confirmed: unknown }[];
    expect(objects.find((o) => o.key === pending.key)).toMatchObject({ contentType: "image/jpeg", confirmed: expect.anything() });

    openInactivityPeriod(400);
    const startedAt = useInactivityStore.getState().open!.startedAt;
    closeInactivityPeriod(0);
    // the flush of the opening may still be in flight; the next one sends the closed period
    await vi.waitFor(async () => {
      await flushInactivityPeriods();
      expect(useInactivityStore.getState().queue).toEqual([]);
    });
    const received = JSON.stringify(await sim("/received/inactivityPeriods"));
    expect(received).toContain(`"startedAt":"${startedAt}","endedAt":"20`);
  });
});
