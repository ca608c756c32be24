import { fakeBridge, jwtWithExp, settle, type ServiceAnswer, type ServiceRequest } from "../test/fakeBridge";
import { IP_BLOCKED_MESSAGE, apiClient, checkIpBlockedResponse, isApiError, isAuthExemptPath, isIpBlocked, isTokenExpiringSoon } from "./client";
import { ACCESS_TOKEN, REFRESH_TOKEN, getToken, setTokens } from "./tokens";
import { logout } from "../app/sessionClose";
import { useAuthStore } from "../stores/useAuthStore";
import { useAppGateStore } from "../stores/useAppGateStore";

const nowS = () => Math.floor(Date.now() / 1000);
const fresh = () => jwtWithExp(nowS() + 3600);

function signedIn(access = fresh(), refresh = "r1") {
  setTokens(access, refresh);
  useAuthStore.setState({ isAuthenticated: true, isLoading: false, user: { email: "a@b.c" } });
}

const calls = (path: string) => fakeBridge().requests.filter((r) => r.path === path);

describe("transport", () => {
  test("stamps the common headers and routes through the shell", async () => {
    const tok = fresh();
    signedIn(tok);
    localStorage.setItem("tenant_id", "acme");
    fakeBridge().on("get_agent_id", () => "agent-0123456789abcdef");
    fakeBridge().service = () => ({ body: { data: { ok: true } } });
    const res = await apiClient.get("/auth/me", { params: { from: "2026-01-05", skip: undefined } });
    expect(res.data).toEqual({ data: { ok: true } });
    const [req] = fakeBridge().requests;
    expect(req.url).toBe("http://service.test/api/v1/auth/me?from=2026-01-05");
    expect(req.method).toBe("GET");
    expect(req.headers).toMatchObject({
      origin: "https://pelmo.localhost",
      "content-type": "application/json",
      authorization: `Bearer ${tok}`,
      "x-tenant-id": "acme",
      "x-app-version": "1.0.20",
      "x-app-source": "desktop",
      "x-agent-id": "agent-0123456789abcdef",
      "x-app-variant": "velqo",
    });
    expect(req.timeoutMs).toBe(15000);
  });

  test("a caller's own x-tenant-id wins over the stored workspace", async () => {
    localStorage.setItem("tenant_id", "acme");
    fakeBridge().service = () => ({ body: {} });
    await apiClient.post("/auth/forgot-password", { email: "x@y.z" }, { headers: { "x-tenant-id": "typed" } });
    expect(fakeBridge().requests[0].headers["x-tenant-id"]).toBe("typed");
  });

  test.each([
    ["object", { a: 1 }, '{"a":1}'],
    ["string", "raw text", "raw text"],
    ["none", undefined, undefined],
  ])("a %s body is sent as JSON text, as it is, or not at all", async (_, body, sent) => {
    fakeBridge().service = () => ({ body: {} });
    await apiClient.post("/auth/login", body);
    expect(fakeBridge().requests[0].body).toBe(sent);
  });

  test("a multipart form goes as base64 bytes with its boundary", async () => {
    signedIn();
    fakeBridge().service = () => ({ body: {} });
    const form = new FormData();
    form.append("note", "hi");
    form.append("file", new Blob(["abc"], { type: "text/plain" }), "a.txt");
    await apiClient.post("/tasks/1/attachments", form);
    const req = fakeBridge().requests[0];
    const boundary = /boundary=(.+)$/.exec(req.headers["content-type"])?.[1];
    expect(boundary).toBeTruthy();
    const text = atob(req.bodyBase64!);
    expect(text).toContain(`--${boundary}\r\nContent-Disposition: form-data; name="note"\r\n\r\nhi\r\n`);
    expect(text).toContain('name="file"; filename="a.txt"\r\nContent-Type: text/plain\r\n\r\nabc\r\n');
    expect(text.endsWith(`--${boundary}--\r\n`)).toBe(true);
  });

  test("a body that is not JSON reaches the caller as text", async () => {
    fakeBridge().service = () => ({ body: "<html>gateway</html>" });
    expect((await apiClient.get("/auth/login")).data).toBe("<html>gateway</html>");
  });

  test("a body the shell passes as base64 is decoded", async () => {
    fakeBridge().on("plugin:http|fetch", () => ({
      status: 200,
      statusText: "OK",
      headers: { Date: "Mon, 05 Jan 2026 14:00:00 GMT" },
      body: "",
      bodyBase64: btoa('{"data":{"name":"Zoë"}}'.replace("ë", "\xc3\xab")),
    }));
    const res = await apiClient.get("/auth/login");
    expect(res.data).toEqual({ data: { name: "Zoë" } });
    expect(res.headers.date).toBe("Mon, 05 Jan 2026 14:00:00 GMT");
  });

  test("answered and unanswered failures are told apart", async () => {
    fakeBridge().service = () => ({ status: 500, body: { message: "boom" } });
    const answered = await apiClient.get("/auth/login").catch((e: unknown) => e);
    expect(isApiError(answered) && answered.response?.status).toBe(500);
    expect((answered as Error).message).toBe("Request failed with status 500");

    fakeBridge().service = () => {
      throw "connection refused";
    };
    const unanswered = await apiClient.get("/auth/login").catch((e: unknown) => e);
    expect(isApiError(unanswered) && unanswered.response).toBeUndefined();
  });

  test("errors and responses carry no credentials", async () => {
    const tok = fresh();
    signedIn(tok);
    fakeBridge().service = (req) => (req.path === "/ok" ? { body: {} } : { status: 500, body: {} });
    const res = await apiClient.get("/ok");
    const err = await apiClient.get("/fail").catch((e: unknown) => e);
    expect(JSON.stringify([res, err, (err as { config: unknown }).config])).not.toContain(tok);
  });

  test("the time-out wins the race with its message and no response", async () => {
    vi.useFakeTimers();
    fakeBridge().service = () => new Promise(() => {});
    const p = apiClient.get("/auth/login", { timeoutMs: 3000 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(3000);
    const err = await p;
    expect((err as Error).message).toBe("Request timed out after 3000ms");
    expect(isApiError(err) && err.response).toBeUndefined();
  });
});

test.each([
  ["/auth/login", true],
  ["/auth/login/", true],
  ["/auth/refresh?x=1", true],
  ["/v2/auth/2fa/verify", true],
  ["/auth/me", false],
  ["/auth/login-history", false],
])("auth-exempt path %s → %s", (path, exempt) => {
  expect(isAuthExemptPath(path)).toBe(exempt);
});

test.each([
  ["no token", null, true],
  ["unreadable payload", "not-a-jwt", true],
  ["no exp", `x.${btoa(JSON.stringify({ sub: 1 }))}.y`, true],
  ["exp in 100 s", "exp+100", true],
  ["exp in 200 s", "exp+200", false],
])("isTokenExpiringSoon with %s", (_, token, expected) => {
  if (token) setTokens(token.startsWith("exp+") ? jwtWithExp(nowS() + Number(token.slice(4))) : token, "r");
  expect(isTokenExpiringSoon()).toBe(expected);
});

describe("401 and the token refresh", () => {
  // Answers 401 to the old token and 200 to the new one.
  function serviceWithRefresh(refresh: (req: ServiceRequest) => ServiceAnswer) {
    fakeBridge().service = (req) => {
      if (req.path === "/auth/refresh") return refresh(req);
      return req.headers.authorization === "Bearer new" ? { body: { data: "ok" } } : { status: 401, body: { message: "expired" } };
    };
  }

  test("three 401s at once share one refresh and are each resent once", async () => {
    signedIn();
    serviceWithRefresh(() => ({ body: { data: { accessToken: "new", refreshToken: "r2" } } }));
    const results = await Promise.all([apiClient.get("/a"), apiClient.get("/b"), apiClient.get("/c")]);
    expect(results.map((r) => r.data)).toEqual([{ data: "ok" }, { data: "ok" }, { data: "ok" }]);
    expect(calls("/auth/refresh")).toHaveLength(1);
    expect(calls("/auth/refresh")[0].json).toEqual({ refreshToken: "r1" });
    expect(calls("/auth/refresh")[0].timeoutMs).toBe(8000);
    expect(fakeBridge().requests.filter((r) => r.headers.authorization === "Bearer new")).toHaveLength(3);
    expect(getToken(ACCESS_TOKEN)).toBe("new");
    expect(getToken(REFRESH_TOKEN)).toBe("r2");
    expect(fakeBridge().native("set_auth_context").at(-1)?.args).toMatchObject({ accessToken: "new", refreshToken: "r2" });
  });

  test("a refresh answered 500 keeps the tokens and hands over the first 401", async () => {
    signedIn("old");
    serviceWithRefresh(() => ({ status: 500, body: {} }));
    const err = await apiClient.get("/a").catch((e: unknown) => e);
    expect(isApiError(err) && err.response?.status).toBe(401);
    expect([getToken(ACCESS_TOKEN), getToken(REFRESH_TOKEN)]).toEqual(["old", "r1"]);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });

  test("a refused refresh removes the tokens and the session ends without a message", async () => {
    signedIn();
    serviceWithRefresh(() => ({ status: 401, body: {} }));
    await apiClient.get("/a").catch(() => {});
    expect(getToken(REFRESH_TOKEN)).toBeNull();
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, sessionEndedReason: null });
  });

  test("a refused refresh before the call ends the session at the call's 401", async () => {
    signedIn(jwtWithExp(nowS() + 60));
    serviceWithRefresh(() => ({ status: 401, body: {} }));
    await expect(apiClient.get("/a")).rejects.toBeTruthy();
    expect(calls("/auth/refresh")).toHaveLength(1);
    expect(calls("/a")[0].headers.authorization).toBeUndefined();
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  test("a second 401 after a successful refresh ends the session", async () => {
    signedIn();
    fakeBridge().service = (req) => (req.path === "/auth/refresh" ? { body: { data: { accessToken: "new", refreshToken: "r2" } } } : { status: 401, body: {} });
    await expect(apiClient.get("/a")).rejects.toBeTruthy();
    expect(calls("/a")).toHaveLength(2);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  test("a wrong password at sign-in is only an error: no refresh, no expiry", async () => {
    signedIn();
    fakeBridge().service = () => ({ status: 401, body: { message: "Invalid credentials" } });
    await expect(apiClient.post("/auth/login", {})).rejects.toBeTruthy();
    expect(calls("/auth/refresh")).toHaveLength(0);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });

  test("a token close to expiry is refreshed before the call; the refresh itself goes at once", async () => {
    signedIn(jwtWithExp(nowS() + 100));
    fakeBridge().service = (req) => (req.path === "/auth/refresh" ? { body: { data: { accessToken: "new", refreshToken: "r2" } } } : { body: {} });
    await apiClient.get("/attendance/me/today");
    expect(fakeBridge().requests.map((r) => r.path)).toEqual(["/auth/refresh", "/attendance/me/today"]);
    expect(fakeBridge().requests[1].headers.authorization).toBe("Bearer new");
  });

  test("a refresh slower than 8 s lets the call go with the old token", async () => {
    vi.useFakeTimers();
    const old = jwtWithExp(nowS() + 100);
    signedIn(old);
    fakeBridge().service = (req) => (req.path === "/auth/refresh" ? new Promise(() => {}) : { body: {} });
    const p = apiClient.get("/attendance/me/today");
    await vi.advanceTimersByTimeAsync(7999);
    expect(calls("/attendance/me/today")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await p;
    expect(calls("/attendance/me/today")[0].headers.authorization).toBe(`Bearer ${old}`);
  });
});

describe("answers of a session that has ended", () => {
  // The service holds every answer until the test lets it go.
  function held(answerOf: (req: ServiceRequest) => ServiceAnswer) {
    const waiting: (() => void)[] = [];
    fakeBridge().service = (req) => new Promise((done) => waiting.push(() => done(answerOf(req))));
    return async () => {
      while (waiting.length) waiting.shift()!();
      await settle();
    };
  }

  test.each([
    ["granted", { body: { data: { accessToken: "late", refreshToken: "late-r" } } }, null],
    ["refused", { status: 401, body: {} }, "next-r"],
  ])("a refresh %s after sign-out leaves the next session's tokens alone", async (_case, answer, refreshAfter) => {
    signedIn(jwtWithExp(nowS() + 60));
    const release = held((req) => (req.path === "/auth/refresh" ? answer : { body: {} }));
    const refreshing = apiClient.get("/a").catch(() => {});
    await settle();
    useAuthStore.getState().sessionExpired();
    if (refreshAfter) signedIn(fresh(), refreshAfter);
    await release();
    await release();
    await refreshing;
    expect(getToken(REFRESH_TOKEN)).toBe(refreshAfter);
    expect(
      fakeBridge()
        .native("set_auth_context")
        .map((c) => c.args?.accessToken),
    ).not.toContain("late");
  });

  test("a 401 of an ended session, or of a last upload sent after sign-out, ends nothing more", async () => {
    signedIn();
    const release = held(() => ({ status: 401, body: {} }));
    const late = apiClient.get("/a").catch(() => {});
    await settle();
    await logout();
    signedIn(fresh(), "next-r");
    await release();
    await late;
    expect(calls("/auth/refresh")).toHaveLength(0);
    expect(useAuthStore.getState().isAuthenticated).toBe(true);

    useAuthStore.getState().sessionExpired();
    const resets = vi.spyOn(useAuthStore.getState(), "sessionExpired");
    fakeBridge().service = () => ({ status: 401, body: {} });
    await apiClient.post("/desktop-tracking/me/app-usage", { segments: [] }).catch(() => {});
    expect(resets).not.toHaveBeenCalled();
  });
});

describe("the address block", () => {
  const blocked = { status: 403, body: { code: "IP_BLOCKED", message: "blocked" } };

  test("ends the session with its message; later calls fail at once without traffic", async () => {
    signedIn();
    fakeBridge().service = () => blocked;
    await apiClient.get("/a").catch(() => {});
    expect(isIpBlocked()).toBe(true);
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: false, sessionEndedReason: IP_BLOCKED_MESSAGE });
    const before = fakeBridge().requests.length;
    const err = await apiClient.post("/auth/login", {}).catch((e: unknown) => e);
    expect(fakeBridge().requests.length).toBe(before);
    expect(isApiError(err) && err.response).toMatchObject({
      status: 403,
      statusText: "Forbidden",
      data: { success: false, error_code: "IP_BLOCKED", code: "IP_BLOCKED", message: IP_BLOCKED_MESSAGE },
    });
    expect((err as Error).message).toBe(IP_BLOCKED_MESSAGE);
  });

  test("is not set while no token is stored", async () => {
    fakeBridge().service = () => ({ status: 403, body: { error_code: "IP_BLOCKED" } });
    await apiClient.post("/auth/login", {}).catch(() => {});
    expect(isIpBlocked()).toBe(false);
  });

  test("a raw streaming answer is checked the same way", () => {
    signedIn();
    expect(checkIpBlockedResponse({ status: 403, body: '{"code":"IP_BLOCKED"}' })).toBe(true);
    expect(isIpBlocked()).toBe(true);
    expect(checkIpBlockedResponse({ status: 500, body: '{"code":"IP_BLOCKED"}' })).toBe(false);
  });
});

test.each(["code", "error_code"])("the first wrong-app verdict is kept (machine code in %s)", async (field) => {
  signedIn();
  let n = 0;
  fakeBridge().service = () => ({
    status: 403,
    body: { [field]: "WRONG_DESKTOP_APP", message: `use the other app ${++n}`, details: { requiredAppName: `App ${n}` } },
  });
  await apiClient.get("/a").catch(() => {});
  await apiClient.get("/a").catch(() => {});
  await settle();
  expect(useAppGateStore.getState()).toMatchObject({
    blocked: true,
    message: "use the other app 1",
    details: { requiredAppName: "App 1" },
  });
});
