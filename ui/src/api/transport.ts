// Sends one request through the shell's HTTP facility (never the webview's own network stack)
// and shapes the answer for callers.
import { httpFetch } from "../native/plugins";
import { withDeadline } from "../lib/clock";
import { parseJsonSafe } from "../lib/json";

export const DEFAULT_TIMEOUT_MS = 15000;

export interface RequestConfig {
  method: string;
  path: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
  bodyBase64?: string;
  timeoutMs: number;
  retried?: boolean;
}

export interface ApiResponse<T = unknown> {
  data: T;
  status: number;
  statusText: string;
  headers: Record<string, string>;
  config: RequestConfig;
}

// `response` is present when the service answered (a status outside 200-299) and absent when the
// request never got an answer (network failure or time-out).
export class ApiError extends Error {
  code?: string | number;
  response?: ApiResponse;
  config: RequestConfig;

  constructor(message: string, config: RequestConfig, response?: ApiResponse, code?: string | number) {
    super(message);
    this.name = "ApiError";
    this.config = config;
    this.response = response;
    this.code = code;
  }
}

export function isApiError(err: unknown): err is ApiError {
  return err instanceof ApiError;
}

// What callers see of a request: everything but the credentials, so that logging an error or a
// response can never print a token.
function withoutCredentials(config: RequestConfig): RequestConfig {
  const headers: Record<string, string> = {};
  for (const [k, v] of Object.entries(config.headers)) {
    headers[k] = k.toLowerCase() === "authorization" ? "[redacted]" : v;
  }
  return { ...config, headers };
}

function decodeBase64Text(b64: string): string {
  try {
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder().decode(bytes);
  } catch {
    return "";
  }
}

function lowerCaseKeys(headers: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (headers && typeof headers === "object") {
    for (const [k, v] of Object.entries(headers as Record<string, unknown>)) {
      if (typeof v === "string") out[k.toLowerCase()] = v;
    }
  }
  return out;
}

async function exchange(config: RequestConfig): Promise<ApiResponse> {
  const raw = await httpFetch({
    method: config.method,
    url: config.url,
    headers: config.headers,
    ...(config.body !== undefined ? { body: config.body } : {}),
    ...(config.bodyBase64 !== undefined ? { bodyBase64: config.bodyBase64 } : {}),
    timeoutMs: config.timeoutMs,
  });
  // The shell sends bytes that are not plain text as bodyBase64, with an empty body beside them.
  const text = raw?.bodyBase64 ? decodeBase64Text(raw.bodyBase64) : typeof raw?.body === "string" ? raw.body : "";
  return {
    data: parseJsonSafe(text),
    status: Number(raw?.status) || 0,
    statusText: typeof raw?.statusText === "string" ? raw.statusText : "",
    headers: lowerCaseKeys(raw?.headers),
    config: withoutCredentials(config),
  };
}

export async function send(config: RequestConfig): Promise<ApiResponse> {
  let response: ApiResponse;
  try {
    // The shell's own time-out is a backstop; the race decides what the caller sees.
    response = await withDeadline(exchange(config), config.timeoutMs, `Request timed out after ${config.timeoutMs}ms`);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    throw new ApiError(message, withoutCredentials(config));
  }
  if (response.status >= 200 && response.status <= 299) return response;
  throw new ApiError(`Request failed with status ${response.status}`, response.config, response, response.status);
}
