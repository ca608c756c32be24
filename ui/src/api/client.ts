// The interface's one HTTP client for the HR service: common headers, time-out, token refresh,
// the retry after a refresh, session expiry, the address block and the wrong-app verdict.
import { API_URL, APP_VERSION, BUILD_FLAVOUR, INTERFACE_ORIGIN } from "./config";
import { getAgentId } from "./agentId";
import { encodeMultipart } from "./multipart";
import { ACCESS_TOKEN, REFRESH_TOKEN, getToken, removeTokens, setTokens } from "./tokens";
import { ApiError, DEFAULT_TIMEOUT_MS, send, type ApiResponse, type RequestConfig } from "./transport";
import { now, waitAtMost } from "../lib/clock";
import { asRecord, asText, parseJsonSafe } from "../lib/json";
import { currentSession, sessionEnded, type SessionId } from "../lib/session";
import { persistent } from "../lib/storage";
import { pushNativeAuthContext } from "../native/sync";

export { ApiError, isApiError, type ApiResponse } from "./transport";

export const AUTH_EXEMPT_PATHS = ["/auth/login", "/auth/refresh", "/auth/2fa/verify", "/auth/first-login/reset-password", "/auth/forgot-password"];

export const IP_BLOCKED_MESSAGE = "Your access has been blocked due to security restrictions. Please contact your administrator for assistance.";

const REFRESH_TIMEOUT_MS = 8000;
const PRE_REQUEST_REFRESH_WAIT_MS = 8000;
const EXPIRY_MARGIN_S = 120;

// What the client needs of the signed-in session, given at start (app/connectApiClient.ts): the
// client imports no store, so none of them can import it back.
export interface ClientSetup {
  // Someone is signed in: their 401 ends the session even when it was sent without a token.
  signedIn(): boolean;
  // The service no longer takes the session; `message` is shown at sign-in (the address block).
  sessionExpired(message?: string): void;
  // The service refuses this desktop app.
  wrongApp(details: unknown, message: string | null): void;
}

let setup: ClientSetup = { signedIn: () => false, sessionExpired: () => {}, wrongApp: () => {} };

export function setUpApiClient(next: ClientSetup): void {
  setup = next;
}

let ipBlocked = false;
let refreshInFlight: { session: SessionId; result: Promise<string | null> } | null = null;

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  timeoutMs?: number;
  headers?: Record<string, string>;
  params?: Record<string, QueryValue>;
}

export type RequestBody = unknown;

export function isIpBlocked(): boolean {
  return ipBlocked;
}

export function isAuthExemptPath(path: string): boolean {
  const bare = path.split("?")[0].replace(/\/+$/, "");
  return AUTH_EXEMPT_PATHS.some((p) => bare === p || bare.endsWith(p));
}

function jwtExp(token: string): number | null {
  const payload = token.split(".")[1];
  if (!payload) return null;
  try {
    const b64 = payload.replace(/-/g, "+").replace(/_/g, "/");
    const json = asRecord(JSON.parse(atob(b64.padEnd(Math.ceil(b64.length / 4) * 4, "="))));
    const exp = json?.exp;
    return typeof exp === "number" && Number.isFinite(exp) ? exp : null;
  } catch {
    return null;
  }
}

export function isTokenExpiringSoon(): boolean {
  const token = getToken(ACCESS_TOKEN);
  if (!token) return true;
  const exp = jwtExp(token);
  if (exp === null) return true;
  return exp - now() / 1000 < EXPIRY_MARGIN_S;
}

function bodyCodes(body: unknown): string[] {
  const b = asRecord(body);
  return [asText(b?.code), asText(b?.error_code)].filter((c): c is string => c !== null);
}

// The service writes its machine code in "code" or "error_code"; either counts.
export function hasErrorCode(body: unknown, code: string): boolean {
  return bodyCodes(body).includes(code);
}

function applyIpBlock(): void {
  if (ipBlocked) return;
  if (!getToken(ACCESS_TOKEN) && !getToken(REFRESH_TOKEN)) return;
  ipBlocked = true;
  setup.sessionExpired(IP_BLOCKED_MESSAGE);
}

// For callers that read a raw (streaming) response outside apiClient.
export function checkIpBlockedResponse(raw: { status: number; body?: unknown; data?: unknown }): boolean {
  if (raw.status !== 403) return false;
  const body = typeof raw.body === "string" ? parseJsonSafe(raw.body) : (raw.data ?? raw.body);
  if (!bodyCodes(body).includes("IP_BLOCKED")) return false;
  applyIpBlock();
  return true;
}

export function handleUnauthorized(): void {
  setup.sessionExpired();
}

// Shared by every caller within one session; a refresh of a session that has ended since stores
// nothing and removes nothing.
export function refreshAccessToken(): Promise<string | null> {
  const session = currentSession();
  if (refreshInFlight?.session !== session) {
    const flight = {
      session,
      result: runRefresh(session).finally(() => {
        if (refreshInFlight === flight) refreshInFlight = null;
      }),
    };
    refreshInFlight = flight;
  }
  return refreshInFlight.result;
}

async function runRefresh(session: SessionId): Promise<string | null> {
  const refreshToken = getToken(REFRESH_TOKEN);
  if (ipBlocked || !refreshToken) return null;
  try {
    const res = await apiClient.post("/auth/refresh", { refreshToken }, { timeoutMs: REFRESH_TIMEOUT_MS });
    if (sessionEnded(session)) return null;
    const data = asRecord(asRecord(res.data)?.data);
    const access = asText(data?.accessToken);
    if (!access) return null;
    setTokens(access, asText(data?.refreshToken) ?? refreshToken);
    pushNativeAuthContext();
    return access;
  } catch (err) {
    const status = err instanceof ApiError ? err.response?.status : undefined;
    if ((status === 401 || status === 403) && !sessionEnded(session)) removeTokens();
    return null;
  }
}

function ipBlockedError(config: RequestConfig): ApiError {
  const body = { success: false, error_code: "IP_BLOCKED", code: "IP_BLOCKED", message: IP_BLOCKED_MESSAGE };
  const response: ApiResponse = { data: body, status: 403, statusText: "Forbidden", headers: {}, config };
  return new ApiError(IP_BLOCKED_MESSAGE, config, response, "IP_BLOCKED");
}

function buildUrl(path: string, params?: Record<string, QueryValue>): string {
  let url = API_URL.replace(/\/+$/, "") + (path.startsWith("/") ? path : `/${path}`);
  if (params) {
    const q = new URLSearchParams();
    for (const [k, v] of Object.entries(params)) {
      if (v !== undefined && v !== null) q.append(k, String(v));
    }
    const qs = q.toString();
    if (qs) url += (url.includes("?") ? "&" : "?") + qs;
  }
  return url;
}

const hasHeader = (headers: Record<string, string>, name: string) => Object.keys(headers).some((k) => k.toLowerCase() === name.toLowerCase());

async function encodeBody(body: RequestBody): Promise<Pick<RequestConfig, "body" | "bodyBase64"> & { contentType: string }> {
  if (body === undefined) return { contentType: "application/json" };
  if (typeof FormData !== "undefined" && body instanceof FormData) {
    const { contentType, bodyBase64 } = await encodeMultipart(body);
    return { contentType, bodyBase64 };
  }
  if (typeof body === "string") return { contentType: "application/json", body };
  return { contentType: "application/json", body: JSON.stringify(body) };
}

async function request(method: string, path: string, body: RequestBody, options: RequestOptions = {}): Promise<ApiResponse> {
  const encoded = await encodeBody(body);
  const headers: Record<string, string> = { "Content-Type": encoded.contentType };
  for (const [k, v] of Object.entries(options.headers ?? {})) {
    if (typeof v === "string") headers[k] = v;
  }
  const config: RequestConfig = {
    method: (method || "GET").toUpperCase(),
    path,
    url: buildUrl(path, options.params),
    headers,
    body: encoded.body,
    bodyBase64: encoded.bodyBase64,
    timeoutMs: options.timeoutMs ?? DEFAULT_TIMEOUT_MS,
  };
  return execute(config, hasHeader(headers, "x-tenant-id"));
}

async function execute(config: RequestConfig, callerSetTenant: boolean): Promise<ApiResponse> {
  const session = currentSession();
  if (ipBlocked) throw ipBlockedError(config);
  const exempt = isAuthExemptPath(config.path);
  if (!exempt && isTokenExpiringSoon() && getToken(REFRESH_TOKEN)) {
    await waitAtMost(refreshAccessToken(), PRE_REQUEST_REFRESH_WAIT_MS);
    // never with the credentials of the session signed in since
    if (sessionEnded(session)) throw new ApiError("The session ended before the request was sent", config);
  }
  const headers: Record<string, string> = { Origin: INTERFACE_ORIGIN, ...config.headers };
  const access = getToken(ACCESS_TOKEN);
  if (access) headers.Authorization = `Bearer ${access}`;
  const tenant = persistent.get("tenant_id");
  if (tenant && !callerSetTenant) headers["x-tenant-id"] = tenant;
  headers["x-app-version"] = APP_VERSION;
  headers["x-app-source"] = "desktop";
  const agentId = await getAgentId();
  if (agentId) headers["x-agent-id"] = agentId;
  headers["x-app-variant"] = BUILD_FLAVOUR;
  const sent = { ...config, headers };
  try {
    return await send(sent);
  } catch (err) {
    return afterFailure(err, sent, session);
  }
}

async function afterFailure(err: unknown, config: RequestConfig, session: SessionId): Promise<ApiResponse> {
  const res = err instanceof ApiError ? err.response : undefined;
  if (!res) throw err;
  const body = asRecord(res.data);
  if (bodyCodes(body).includes("IP_BLOCKED")) {
    applyIpBlock();
    throw err;
  }
  if (res.status === 403 && body && hasErrorCode(body, "WRONG_DESKTOP_APP")) {
    setup.wrongApp(body.details ?? null, asText(body.message));
    throw err;
  }
  // A 401 of a session that has ended says nothing about the one signed in now, and one sent
  // while nobody is signed in (a last upload after sign-out) ends nothing.
  const signedIn = !!config.headers.Authorization || setup.signedIn();
  if (res.status === 401 && !isAuthExemptPath(config.path) && !sessionEnded(session) && signedIn) {
    if (config.retried) {
      handleUnauthorized();
      throw err;
    }
    const token = await refreshAccessToken();
    if (sessionEnded(session)) throw err;
    if (!token) {
      if (!getToken(REFRESH_TOKEN)) handleUnauthorized();
      throw err;
    }
    const again: RequestConfig = {
      ...config,
      retried: true,
      headers: { ...config.headers, Authorization: `Bearer ${token}` },
    };
    try {
      return await send(again);
    } catch (err2) {
      return afterFailure(err2, again, session);
    }
  }
  throw err;
}

export const apiClient = {
  get: (path: string, options?: RequestOptions) => request("GET", path, undefined, options),
  post: (path: string, body?: RequestBody, options?: RequestOptions) => request("POST", path, body, options),
  patch: (path: string, body?: RequestBody, options?: RequestOptions) => request("PATCH", path, body, options),
  delete: (path: string, options?: RequestOptions) => request("DELETE", path, undefined, options),
};

// The body's "message" of an answered failure.
export function errorBodyMessage(err: unknown): string | null {
  return err instanceof ApiError ? asText(asRecord(err.response?.data)?.message) : null;
}

export function resetApiClientState(): void {
  ipBlocked = false;
  refreshInFlight = null;
}
