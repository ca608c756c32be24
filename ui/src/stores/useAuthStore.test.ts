import { fakeBridge, jwtWithExp, paths, serve, settle } from "../test/fakeBridge";
import { ACCESS_TOKEN, REFRESH_TOKEN, getToken, loadTokens, setTokens } from "../api/tokens";
import { logout } from "../app/sessionClose";
import { canManageBiometrics, useAuthStore } from "./useAuthStore";
import { useClockStore } from "./useClockStore";
import { useDesktopConfigStore } from "./useDesktopConfigStore";
import { useIdleStore } from "./useIdleStore";
import { useInactivityStore } from "./useInactivityStore";
import { useTaskTimerStore } from "./useTaskTimerStore";
import { useUpdateRequiredStore } from "./useUpdateRequiredStore";
import { useWindowModeStore } from "./useWindowModeStore";

const token = () => jwtWithExp(Math.floor(Date.now() / 1000) + 3600);
const me = { body: { data: { email: "ana@acme.test", employee: { id: 7, first_name: "Ana", last_name: "Lee" } } } };
const auth = () => useAuthStore.getState();

describe("login", () => {
  test("a second-factor answer stores the workspace but no tokens", async () => {
    serve({ "POST /auth/login": { body: { data: { requiresTwoFactor: true, tempToken: "t1" } } } });
    const result = await auth().login("acme", "ana", "pw");
    expect(result).toMatchObject({ requiresTwoFactor: true, tempToken: "t1" });
    expect(localStorage.getItem("tenant_id")).toBe("acme");
    expect(getToken(ACCESS_TOKEN)).toBeNull();
    expect(auth().isAuthenticated).toBe(false);
    expect(fakeBridge().native("set_auth_context")).toHaveLength(0);
  });

  test("a password sign-in stores tokens, pushes them, reads the profile and marks the window session", async () => {
    const access = token();
    serve({ "POST /auth/login": { body: { data: { accessToken: access, refreshToken: "r1" } } }, "GET /auth/me": me });
    await auth().login("acme", "ana", "pw");
    expect(fakeBridge().requests[0].json).toEqual({ identifier: "ana", password: "pw" });
    expect(fakeBridge().requests[1].headers.authorization).toBe(`Bearer ${access}`);
    expect(auth()).toMatchObject({ isAuthenticated: true, isLoading: false, user: { email: "ana@acme.test" } });
    expect(sessionStorage.getItem("session_active")).toBe("1");
    expect(fakeBridge().native("set_auth_context")[0].args).toEqual({
      apiBase: "http://service.test/api/v1",
      accessToken: access,
      refreshToken: "r1",
      tenantId: "acme",
      appVersion: "1.0.20",
    });
  });

  test("two-factor sign-in neither marks the window session nor pushes credentials", async () => {
    serve({ "POST /auth/2fa/verify": { body: { data: { accessToken: token(), refreshToken: "r1" } } }, "GET /auth/me": me });
    await auth().verifyTwoFactor("t1", "123456");
    expect(auth().isAuthenticated).toBe(true);
    expect(sessionStorage.getItem("session_active")).toBeNull();
    expect(fakeBridge().native("set_auth_context")).toHaveLength(0);
  });

  test("an answer without tokens is a failed sign-in", async () => {
    serve({ "POST /auth/login": { body: { data: "weird" } } });
    await expect(auth().login("acme", "ana", "pw")).rejects.toThrow("Login failed.");
    expect(auth().isAuthenticated).toBe(false);
  });
});

describe("loadUser", () => {
  test.each([
    ["no stored token", false, null, null, []],
    ["neither remember_me nor session_active", true, null, null, []],
    ["remember_me", true, "1", null, ["GET /auth/me"]],
    ["session_active", true, null, "1", ["GET /auth/me"]],
  ])("with %s", async (_, hasToken, remember, active, expectedCalls) => {
    if (hasToken) setTokens(token(), "r1");
    if (remember) localStorage.setItem("remember_me", remember);
    if (active) sessionStorage.setItem("session_active", active);
    serve({ "GET /auth/me": me });
    await auth().loadUser();
    expect(paths()).toEqual(expectedCalls);
    expect(auth().isLoading).toBe(false);
    expect(auth().isAuthenticated).toBe(expectedCalls.length > 0);
    expect(auth().sessionEndedReason).toBeNull();
    if (hasToken && !expectedCalls.length) expect(getToken(ACCESS_TOKEN)).toBeNull();
  });

  test("Retry while the token read is still slow waits for the read: no sign-in page, one sign-in", async () => {
    localStorage.setItem("remember_me", "1");
    let stored: (() => void) | null = null;
    const access = token();
    fakeBridge().on("plugin:secrets|get", (args) => (args?.name === "access_token" ? new Promise((done) => (stored = () => done(access))) : "r1"));
    serve({ "GET /auth/me": me });
    const booting = loadTokens().then(() => auth().loadUser());
    await vi.waitFor(() => expect(stored).not.toBeNull());
    const retry = auth().loadUser();
    await settle();
    expect(auth()).toMatchObject({ isLoading: true, isAuthenticated: false });
    stored!();
    await Promise.all([booting, retry]);
    expect(auth()).toMatchObject({ isLoading: false, isAuthenticated: true });
    expect(paths()).toEqual(["GET /auth/me"]);
  });

  test("a restore that cannot reach the service drops the session", async () => {
    setTokens(token(), "r1");
    localStorage.setItem("remember_me", "1");
    fakeBridge().service = () => {
      throw "connection refused";
    };
    await auth().loadUser();
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false });
    expect(getToken(REFRESH_TOKEN)).toBeNull();
  });

  test("a restore that hangs gives up after 10 s", async () => {
    vi.useFakeTimers();
    setTokens(token(), "r1");
    localStorage.setItem("remember_me", "1");
    fakeBridge().service = () => new Promise(() => {});
    const p = auth().loadUser();
    await vi.advanceTimersByTimeAsync(10000);
    await p;
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false });
  });
});

describe("sign-out", () => {
  function signedInAndClockedIn(task: string | null) {
    setTokens(token(), "r1");
    localStorage.setItem("tenant_id", "acme");
    localStorage.setItem("remember_me", "1");
    localStorage.setItem("remembered_email", "ana");
    localStorage.setItem("auto_stopped_task_id", "9");
    localStorage.setItem("idle_clock_out_at", "1");
    sessionStorage.setItem("session_active", "1");
    useAuthStore.setState({ isAuthenticated: true, isLoading: false, user: { email: "x" } });
    useClockStore.setState({ isClockedIn: true, clockInTime: "2026-01-01T09:00:00Z", error: "e", foreignSession: true });
    useTaskTimerStore.setState({ activeTaskId: task, myTasks: [{ id: 1 }] });
    useUpdateRequiredStore.setState({ required: { minVersion: "2", currentVersion: "1", message: "m" } });
    useWindowModeStore.setState({ locks: ["idle-warning"] });
  }

  test("logout stops the running task, then clocks out with the tokens still in place, then resets everything", async () => {
    signedInAndClockedIn("project:5");
    serve({ "POST /tasks/5/time-entries/stop": { body: {} }, "POST /attendance/me/clock-out": { body: {} } });
    await logout();
    expect(paths().slice(0, 2)).toEqual(["POST /tasks/5/time-entries/stop", "POST /attendance/me/clock-out"]);
    expect(fakeBridge().requests[0].timeoutMs).toBe(3000);
    expect(fakeBridge().requests[1].body).toBeUndefined();
    expect(fakeBridge().requests[1].headers.authorization).toMatch(/^Bearer /);
    expect(auth()).toMatchObject({ isAuthenticated: false, isLoading: false, user: null });
    expect([getToken(ACCESS_TOKEN), getToken(REFRESH_TOKEN)]).toEqual([null, null]);
    expect(sessionStorage.getItem("session_active")).toBeNull();
    for (const kept of ["tenant_id", "remember_me", "remembered_email"]) expect(localStorage.getItem(kept)).not.toBeNull();
    expect(localStorage.getItem("auto_stopped_task_id")).toBeNull();
    expect(localStorage.getItem("idle_clock_out_at")).toBeNull();
    expect(localStorage.getItem("last_clock_out_source")).toBe("");
    expect(useClockStore.getState()).toMatchObject({ isClockedIn: false, error: null, foreignSession: false, shift: null });
    expect(useTaskTimerStore.getState()).toMatchObject({ activeTaskId: null, myTasks: [] });
    expect(useUpdateRequiredStore.getState().required).toBeNull();
    expect(useWindowModeStore.getState().locks).toEqual([]);
    await settle();
    const native = fakeBridge().native();
    expect(native.filter((c) => c.name === "set_clock_status").at(-1)?.args).toEqual({ clocked: false });
    expect(native.filter((c) => c.name === "set_session_foreign").at(-1)?.args).toEqual({ foreign: false });
    expect(native.filter((c) => c.name === "set_auth_context").at(-1)?.args).toMatchObject({ accessToken: "", refreshToken: "", tenantId: "acme" });
  });

  // The same bounds as closing the window: 3 s for the timer, 4 s for the clock-out.
  test("logout gives up on the timer after 3 s and on the clock-out after 4 s", async () => {
    vi.useFakeTimers();
    signedInAndClockedIn("5");
    fakeBridge().service = () => new Promise(() => {});
    const p = logout();
    await vi.advanceTimersByTimeAsync(2990);
    expect(paths()).toEqual(["POST /tasks/5/time-entries/stop"]);
    await vi.advanceTimersByTimeAsync(20);
    expect(paths()).toEqual(["POST /tasks/5/time-entries/stop", "POST /attendance/me/clock-out"]);
    await vi.advanceTimersByTimeAsync(3950);
    expect(auth().isAuthenticated).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    await p;
    expect(auth().isAuthenticated).toBe(false);
  });

  // The watchers of the tracking react to each reset as it comes: whatever ends the session, the
  // tokens are gone before any store lets go, and the attendance goes after the configuration and
  // the inactivity policy.
  test.each([
    ["a sign-out", () => auth().signedOut(), [], false],
    ["an expiry", () => auth().sessionExpired(), [], true],
    ["a dropped restore", () => void auth().abandonRestore(), ["idle-warning"], true],
  ])("%s lets go in order", (_case, end, locksAfter, requirementKept) => {
    signedInAndClockedIn("5");
    useDesktopConfigStore.setState({ loaded: true });
    useInactivityStore.setState({ loaded: true });
    useIdleStore.setState({ idleClockOut: true });
    const seen: string[] = [];
    const watching = [
      useDesktopConfigStore.subscribe(() =>
        seen.push(`config: token ${getToken(ACCESS_TOKEN)}, signed in ${auth().isAuthenticated}, armed ${useIdleStore.getState().idleClockOut}, clocked in ${useClockStore.getState().isClockedIn}`),
      ),
      useInactivityStore.subscribe(() => seen.push(`inactivity: clocked in ${useClockStore.getState().isClockedIn}`)),
      useClockStore.subscribe(() => seen.push(`clock: config loaded ${useDesktopConfigStore.getState().loaded}, policy loaded ${useInactivityStore.getState().loaded}, task ${useTaskTimerStore.getState().activeTaskId}`)),
      useTaskTimerStore.subscribe(() => seen.push(`tasks: clocked in ${useClockStore.getState().isClockedIn}`)),
    ];
    end();
    watching.forEach((stop) => stop());
    expect(seen).toEqual(["config: token null, signed in false, armed false, clocked in true", "inactivity: clocked in true", "clock: config loaded false, policy loaded false, task 5", "tasks: clocked in false"]);
    expect(useWindowModeStore.getState().locks).toEqual(locksAfter);
    expect(useUpdateRequiredStore.getState().required !== null).toBe(requirementKept);
  });

  test("session expiry keeps the update requirement and records the reason", () => {
    signedInAndClockedIn(null);
    auth().sessionExpired("blocked");
    expect(paths()).toEqual([]);
    expect(auth().sessionEndedReason).toBe("blocked");
    expect(useUpdateRequiredStore.getState().required).not.toBeNull();
    expect(useWindowModeStore.getState().locks).toEqual([]);
  });
});

test.each([
  [["IT Admin"], true],
  [["employee", "HR Manager"], true],
  [["manager"], false],
  [undefined, false],
])("canManageBiometrics(%j) is %s", (roleNames, expected) => {
  expect(canManageBiometrics({ roleNames })).toBe(expected);
});
