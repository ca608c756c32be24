/// <reference types="node" />
// The interface against the real HR service simulator over loopback: proves that the wire
// shapes of sign-in and attendance agree. The fake bridge forwards "plugin:http|fetch" to it.
import { spawn, type ChildProcess } from "node:child_process";
import { createElement } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { BiometricDevices } from "../biometric/BiometricDevices";
import { punchApplies, readLastPunch } from "../biometric/punch";
import { PolicyRoot } from "../policy/PolicyRoot";
import { buildBreakRows } from "../regularization/breakRows";
import { readMyRequests, readTodayGaps, readTodayPeriods, sendClaim, today } from "../regularization/breaksApi";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fakeBridge, TEST_SETTINGS } from "../test/fakeBridge";
import { logout } from "../app/sessionClose";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { IP_BLOCKED_MESSAGE } from "../api/client";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { closeInactivityPeriod, fetchInactivityPolicy, flushInactivityPeriods, openInactivityPeriod, useInactivityStore } from "../stores/useInactivityStore";
import { flushPendingScreenshots, loadPendingScreenshots, uploadScreenshotViaPresign } from "../tracking/screenshots";
import { startTrackingMonitors } from "../tracking/monitors";

const DEVSERVER = resolve(__dirname, "../../../devserver");
// A JPEG's start and end markers: what the object store checks the upload by.
const TINY_JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9]).toString("base64");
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

    await logout();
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
    await logout();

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
    fakeBridge()
      .on("set_inactive_tracking", () => null)
      .on("set_idle_threshold", () => null)
      .on("set_idle_clockout_enabled", () => null);

    await useDesktopConfigStore.getState().fetchConfig();
    expect(useDesktopConfigStore.getState()).toMatchObject({ loaded: true, config: { screenshot: { enabled: true, intervalSeconds: 300 } } });
    await fetchInactivityPolicy();
    expect(useInactivityStore.getState()).toMatchObject({ loaded: true, policy: { enabled: true, timeoutSeconds: 300, idleClockOutSeconds: 600 } });
    expect(useInactivityStore.getState().policy.breakReasons.map((r) => r.code)).toEqual(["meeting", "client_call", "training"]);

    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9]).toString("base64");
    const meta = { capturedAt: new Date().toISOString(), activeApp: "Editor", activeWindowTitle: "notes" };
    expect(await uploadScreenshotViaPresign(jpeg, meta)).toBe(true);
    const [pending] = await loadPendingScreenshots();
    await flushPendingScreenshots();
    expect(await loadPendingScreenshots()).toEqual([]);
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
  // What a clocked-in stretch leaves on the service when the user signs out instead of clocking
  // out: everything collected goes out with the session's tokens, once.
  test("signing out while clocked in: the clock-out, the last usage, samples and screenshot, the break's end, and no 401", async () => {
    await sim("/config", { idleIntegrity: { enabled: true }, screenshot: { enabled: true, intervalSeconds: 300 } });
    fakeBridge()
      .on("set_inactive_tracking", () => null)
      .on("set_idle_threshold", () => null)
      .on("set_idle_clockout_enabled", () => null)
      .on("set_clock_status", () => null)
      .on("set_session_foreign", () => null)
      .on("set_auth_context", () => null)
      .on("set_active_task", () => null)
      .on("get_idle_time", () => 2)
      .on("screen_fingerprint", () => "0123456789abcdef")
      .on("has_screen_recording_permission", () => true)
      .on("capture_screenshot", () => TINY_JPEG)
      .on("get_active_window_info", () => ({ app_name: "Editor", title: "notes.txt" }));
    await signIn();
    await clock().clockIn();
    await useDesktopConfigStore.getState().fetchConfig();
    await fetchInactivityPolicy();
    const stopMonitors = startTrackingMonitors();
    try {
      openInactivityPeriod(400);
      // the first screenshot is taken 3 s after the loop starts
      await vi.waitFor(async () => expect(await loadPendingScreenshots()).toHaveLength(1), { timeout: 8000 });
      await logout();
    } finally {
      stopMonitors();
    }
    expect(useAuthStore.getState().isAuthenticated).toBe(false);

    const journal = (await sim("/requests")) as { path: string; status: number }[];
    expect(journal.filter((j) => j.status === 401)).toEqual([]);
    expect((await sim("/received/clockOuts")) as unknown[]).toHaveLength(1);
    expect(await sim("/received/appUsage")).toEqual([expect.objectContaining({ appName: "Editor", durationSeconds: expect.any(Number) })]);
    expect(await sim("/received/activitySamples")).toHaveLength(1);
    const objects = (await sim("/objects")) as { confirmed: unknown }[];
    expect(objects).toHaveLength(1);
    expect(objects[0].confirmed).toBeTruthy();
    const periods = (await sim(`/periods?email=${DEMO.identifier}`)) as { ended_at: string | null }[];
    expect(periods).toEqual([expect.objectContaining({ ended_at: expect.any(String) })]);
  }, 20000);

  // Every way a break ends here ends it on the service too: "Today's breaks" shows no
  // "Unfinished" row and the break chip stops counting.
  test("a break ends on the service at a manual clock-out, past the 4-hour window, and after a restart", async () => {
    fakeBridge()
      .on("set_inactive_tracking", () => null)
      .on("set_idle_threshold", () => null)
      .on("set_idle_clockout_enabled", () => null);
    const servicePeriods = async () => (await sim(`/periods?email=${DEMO.identifier}`)) as { started_at: string; ended_at: string | null }[];
    const sentAll = () =>
      vi.waitFor(async () => {
        await flushInactivityPeriods();
        expect(useInactivityStore.getState().queue).toEqual([]);
      });
    await signIn();
    await fetchInactivityPolicy();

    // a manual clock-out with a break open
    await clock().clockIn();
    openInactivityPeriod(400);
    await clock().clockOut();
    await sentAll();

    // a break that runs past the window (the user went home during it)
    await clock().clockIn();
    openInactivityPeriod(5 * 3600);
    closeInactivityPeriod(0);
    await sentAll();

    // the app ends with a break open; the next start restores the session while the user is
    // still away: the break stays open until they are back
    openInactivityPeriod(600);
    await vi.waitFor(async () => expect((await servicePeriods()).filter((p) => p.ended_at === null)).toHaveLength(1));
    useInactivityStore.getState().reset();
    useAuthStore.setState({ isAuthenticated: false, isLoading: true });
    localStorage.setItem("remember_me", "1");
    await useAuthStore.getState().loadUser();
    await fetchInactivityPolicy();
    expect(useInactivityStore.getState().open).not.toBeNull();
    closeInactivityPeriod(0);
    await sentAll();

    const periods = await servicePeriods();
    expect(periods).toHaveLength(3);
    expect(periods.filter((p) => p.ended_at === null)).toEqual([]);
    const long = periods.find((p) => Date.parse(p.started_at) < Date.now() - 4 * 3600000)!;
    expect(Date.parse(long.ended_at!) - Date.parse(long.started_at)).toBe(4 * 3600000 - 1000);
  });

  test("screenshots: a presign answer without a key stores nothing; confirmations wait for the user who took them", async () => {
    const meta = { capturedAt: new Date().toISOString(), activeApp: "Editor", activeWindowTitle: "notes" };
    const objects = async () => (await sim("/objects")) as { key: string; confirmed: unknown }[];
    await signIn();
    await sim("/faults", {
      path: "/desktop-tracking/me/screenshots/presign",
      method: "POST",
      status: 200,
      body: { success: true, data: { uploads: [{ mode: "s3", uploadUrl: `${base}/storage/nothing` }] } },
    });
    expect(await uploadScreenshotViaPresign(TINY_JPEG, meta)).toBe(false);
    expect(await loadPendingScreenshots()).toEqual([]);

    expect(await uploadScreenshotViaPresign(TINY_JPEG, meta)).toBe(true);
    await logout();
    await useAuthStore.getState().login(DEMO.workspace, "mei@demo.test", DEMO.password);
    await flushPendingScreenshots();
    expect(await sim("/received/screenshotConfirms")).toEqual([]);
    expect(await loadPendingScreenshots()).toEqual([]);
    await logout();

    await signIn();
    await flushPendingScreenshots();
    expect(await loadPendingScreenshots()).toEqual([]);
    const stored = await objects();
    expect(stored).toHaveLength(1);
    expect(stored[0].confirmed).toBeTruthy();
    expect(((await sim("/received/screenshotConfirms")) as { confirmed: string[] }[]).flatMap((c) => c.confirmed)).toEqual([stored[0].key]);
  });

  test("blocking: the website list reaches the hosts block, a blocked app is warned about and closed", async () => {
    await signIn();
    await clock().fetchStatus();
    if (!clock().isClockedIn) await clock().clockIn();
    await sim("/config", { blockedApps: ["Steam"], blockedDomains: ["https://www.games.example/play", "chat.example"] });
    const hosts: string[][] = [];
    fakeBridge()
      .on("read_hosts_block", () => hosts.at(-1) ?? [])
      .on("write_hosts_block", (args) => void hosts.push(args!.domains as string[]))
      .on("privileged_helper_status", () => true)
      .on("bring_to_front", () => null)
      .on("terminate_process", () => null)
      .on("get_active_window_info", () => ({ app_name: "steam", process_path: "/usr/games/steam", process_id: 4321, title: "Store" }));
    render(createElement(PolicyRoot));
    await act(() => useDesktopConfigStore.getState().fetchConfig());
    await waitFor(() => expect(hosts).toEqual([["chat.example", "games.example"]]));
    await waitFor(() => expect(screen.getByText("App not allowed")).toBeTruthy());
    fireEvent.click(screen.getByText("Close now"));
    await waitFor(() =>
      expect(
        fakeBridge()
          .native("terminate_process")
          .map((c) => c.args),
      ).toEqual([{ pid: 4321 }]),
    );
    const violations = await vi.waitFor(async () => {
      const got = (await sim("/received/violations")) as { actionTaken: string; matchedValue: string }[];
      expect(got).toHaveLength(2);
      return got;
    });
    expect(violations.map((v) => [v.actionTaken, v.matchedValue])).toEqual([
      ["warned", "Steam"],
      ["blocked", "Steam"],
    ]);
  });

  test("breaks: a clock-out gap and an inactivity period are claimed, decided and counted", async () => {
    await signIn();
    fakeBridge()
      .on("set_inactive_tracking", () => null)
      .on("set_idle_threshold", () => null)
      .on("set_idle_clockout_enabled", () => null);
    await fetchInactivityPolicy();
    // Two sessions earlier today with a gap between them.
    const ago = (min: number) => new Date(Date.now() - min * 60000).toISOString();
    await sim("/sessions/open", { email: DEMO.identifier, agentId: null, at: ago(9) });
    await sim("/sessions/close", { email: DEMO.identifier, reason: "manual", at: ago(7) });
    await sim("/sessions/open", { email: DEMO.identifier, agentId: null, at: ago(5) });
    openInactivityPeriod(400);
    closeInactivityPeriod(0);
    await vi.waitFor(async () => {
      await flushInactivityPeriods();
      expect(useInactivityStore.getState().queue).toEqual([]);
    });

    const rows = async () => buildBreakRows(await readTodayPeriods(), await readTodayGaps(), await readMyRequests(), today());
    const first = await rows();
    const gap = first.find((r) => r.kind === "gap")!;
    const idle = first.find((r) => r.kind === "idle")!;
    expect(gap).toMatchObject({ verdict: "inactive", canAsk: true });
    expect(idle).toMatchObject({ verdict: "inactive", canAsk: true });

    await sendClaim(gap, { reasonCode: "client_call", reasonLabel: "Client call", description: "Acme review" });
    await sendClaim(idle, { reasonCode: "meeting", reasonLabel: "Meeting", description: "" });
    const pending = await rows();
    expect(pending.find((r) => r.key === gap.key)).toMatchObject({ verdict: "pending", canAsk: false, reason: "Client call — Acme review" });
    expect(pending.find((r) => r.key === idle.key)).toMatchObject({ verdict: "pending", canAsk: false });

    const [request] = (await readMyRequests()) as { id: number }[];
    await sim("/regularization/decide", { requestId: request.id, approve: true });
    await sim("/inactivity/decide", { periodId: idle.periodId, approve: true });
    const decided = await rows();
    expect(decided.find((r) => r.key === gap.key)).toMatchObject({ verdict: "active" });
    expect(decided.find((r) => r.key === idle.key)).toMatchObject({ verdict: "active" });
  });

  test("devices: an HR manager adds, edits, deletes and syncs; a fresh punch is offered", async () => {
    await useAuthStore.getState().login(DEMO.workspace, "priya@demo.test", DEMO.password);
    localStorage.setItem("tenant_id", DEMO.workspace);
    render(createElement(BiometricDevices, { onBack: () => {} }));
    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(2));

    fireEvent.click(screen.getByText("Add Device"));
    fireEvent.change(screen.getByPlaceholderText("Main Gate Scanner"), { target: { value: "Side door" } });
    fireEvent.change(screen.getByPlaceholderText("192.168.1.100"), { target: { value: "10.1.2.3" } });
    fireEvent.change(screen.getByPlaceholderText("4370"), { target: { value: "4370" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(3));
    const card = () => screen.getByText("Side door").closest("li") as HTMLElement;

    fireEvent.click(within(card()).getByTitle("Edit"));
    fireEvent.change(screen.getByPlaceholderText("4370"), { target: { value: "4380" } });
    fireEvent.click(screen.getByText("Save"));
    await waitFor(() => expect(within(card()).getByText("10.1.2.3:4380")).toBeTruthy());

    fireEvent.click(within(card()).getByTitle("Delete"));
    fireEvent.click(screen.getByText("Delete"));
    await waitFor(() => expect(screen.queryByText("Side door")).toBeNull());

    fireEvent.click(screen.getByText("Sync Now"));
    fireEvent.click(screen.getByText("7d"));
    fireEvent.click(screen.getByText("Sync"));
    await waitFor(() => expect(screen.getByText(/^Sync started for the last 7 days/)).toBeTruthy());
    expect(screen.getByText("Last synced: just now")).toBeTruthy();

    await sim("/biometric/punch", { email: "priya@demo.test", deviceType: "in", at: new Date(Date.now() - 4 * 60000).toISOString(), apply: false });
    const punch = await readLastPunch();
    expect(punch).toMatchObject({ deviceType: "in" });
    expect(punchApplies(punch, false, Date.now())).toBe(true);
  });
});
