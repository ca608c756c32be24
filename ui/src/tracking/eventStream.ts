// The service's event stream ("/sse/events") through the shell's streaming HTTP facility. It
// reconnects by itself and gives up only on an address block or a 401 that cannot be mended.
import { API_URL, APP_VERSION, BUILD_FLAVOUR, INTERFACE_ORIGIN } from "../api/config";
import { checkIpBlockedResponse, handleUnauthorized, isIpBlocked, isTokenExpiringSoon, refreshAccessToken } from "../api/client";
import { ACCESS_TOKEN, REFRESH_TOKEN, getToken, onAccessTokenStored } from "../api/tokens";
import { persistent } from "../lib/storage";
import { NATIVE_EVENTS, onNativeEvent } from "../native/events";
import { httpStreamAbort, httpStreamOpen, type ShellStreamHead } from "../native/plugins";

const CLEAN_END_MS = 2000;
const NO_CREDENTIALS_MS = 3000;
const AFTER_REFRESH_MS = 1000;
const TOKEN_CHANGED_MS = 500;
const BACKOFF_BASE_MS = 5000;
const BACKOFF_MAX_MS = 300000;
// A refused connection's body (to recognise an address block) is awaited at most this long.
const REFUSAL_BODY_MS = 5000;
// The service sends something at least every 15 s; a stream silent this long is dead (a proxy
// that kept the connection, a service that forgot it) and is opened again.
export const STREAM_SILENCE_MS = 90_000;

export function reconnectDelay(failures: number): number {
  return Math.min(BACKOFF_BASE_MS * 2 ** Math.max(0, failures - 1), BACKOFF_MAX_MS);
}

// Splits complete event blocks off the buffer; the incomplete rest stays for the next chunk.
export function takeEvents(buffer: string): { names: string[]; rest: string } {
  const blocks = buffer.replace(/\r\n/g, "\n").split("\n\n");
  const rest = blocks.pop() ?? "";
  const names = blocks.map((block) => {
    const line = block.split("\n").find((l) => l.startsWith("event: "));
    return line ? line.slice("event: ".length).trim() : "message";
  });
  return { names, rest };
}

interface Connection {
  id: string;
  head: ShellStreamHead | null;
  // chunks and the end that arrive before the head has been looked at
  early: string[];
  ended: { error: string | null } | null;
  buffer: string;
  // a successful answer that ends without a byte is no stream: it backs off like a failure
  gotBody: boolean;
  refusedBody: string;
  refusalTimer: ReturnType<typeof setTimeout> | null;
  silenceTimer: ReturnType<typeof setTimeout> | null;
}

// Stream ids never repeat across pages: a stream of a page that died must not feed this one.
const PAGE_ID = globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
let seq = 0;

export function startEventStream(onConfigRefresh: () => void): () => void {
  let stopped = false;
  let failures = 0;
  let refreshedThisConnection = false;
  let current: Connection | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const schedule = (ms: number) => {
    if (stopped) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void connect();
    }, ms);
  };

  const fail = () => {
    failures += 1;
    schedule(reconnectDelay(failures));
  };

  const drop = (conn: Connection | null) => {
    if (!conn) return;
    if (conn.refusalTimer) clearTimeout(conn.refusalTimer);
    if (conn.silenceTimer) clearTimeout(conn.silenceTimer);
    httpStreamAbort(conn.id).catch(() => {});
  };

  const feed = (conn: Connection, text: string) => {
    const { names, rest } = takeEvents(conn.buffer + text);
    conn.buffer = rest;
    for (const name of names) if (name === "config_refresh") onConfigRefresh();
  };

  const refused = async (conn: Connection) => {
    if (conn.refusalTimer) clearTimeout(conn.refusalTimer);
    conn.refusalTimer = null;
    if (current !== conn) return;
    current = null;
    drop(conn);
    const status = conn.head?.status ?? 0;
    if (checkIpBlockedResponse({ status, body: conn.refusedBody })) return;
    if (status === 401 && !refreshedThisConnection) {
      const token = await refreshAccessToken();
      if (stopped) return;
      if (token) {
        refreshedThisConnection = true;
        schedule(AFTER_REFRESH_MS);
        return;
      }
      if (!getToken(REFRESH_TOKEN)) {
        handleUnauthorized();
        return;
      }
    }
    fail();
  };

  const listenForSilence = (conn: Connection) => {
    if (conn.silenceTimer) clearTimeout(conn.silenceTimer);
    conn.silenceTimer = setTimeout(() => {
      if (current !== conn) return;
      current = null;
      drop(conn);
      fail();
    }, STREAM_SILENCE_MS);
  };

  const ended = (conn: Connection, error: string | null) => {
    if (current !== conn) return;
    if (conn.silenceTimer) clearTimeout(conn.silenceTimer);
    if (conn.head && (conn.head.status < 200 || conn.head.status > 299)) {
      void refused(conn);
      return;
    }
    current = null;
    if (error === null && conn.gotBody) schedule(CLEAN_END_MS);
    else fail();
  };

  const onChunk = (conn: Connection, text: string) => {
    const status = conn.head!.status;
    if (status >= 200 && status <= 299) {
      listenForSilence(conn);
      // only a stream that carries something counts as a success for the backoff
      if (text !== "" && !conn.gotBody) {
        conn.gotBody = true;
        failures = 0;
      }
      feed(conn, text);
    } else conn.refusedBody += text;
  };

  const connect = async () => {
    if (stopped || isIpBlocked()) return;
    if (isTokenExpiringSoon() && getToken(REFRESH_TOKEN)) await refreshAccessToken();
    if (stopped) return;
    const token = getToken(ACCESS_TOKEN);
    const tenant = persistent.get("tenant_id");
    if (!token || !tenant) {
      schedule(NO_CREDENTIALS_MS);
      return;
    }
    drop(current);
    seq += 1;
    const conn: Connection = {
      id: `sse-${PAGE_ID}-${seq}`,
      head: null,
      early: [],
      ended: null,
      buffer: "",
      gotBody: false,
      refusedBody: "",
      refusalTimer: null,
      silenceTimer: null,
    };
    current = conn;
    let head: ShellStreamHead;
    try {
      head = await httpStreamOpen({
        streamId: conn.id,
        method: "GET",
        url: `${API_URL.replace(/\/+$/, "")}/sse/events`,
        headers: {
          Authorization: `Bearer ${token}`,
          "x-tenant-id": tenant,
          Accept: "text/event-stream",
          "x-app-version": APP_VERSION,
          "x-app-source": "desktop",
          "x-app-variant": BUILD_FLAVOUR,
          Origin: INTERFACE_ORIGIN,
        },
      });
    } catch {
      if (current !== conn) return;
      current = null;
      fail();
      return;
    }
    if (current !== conn) return;
    conn.head = { status: Number(head?.status) || 0, statusText: head?.statusText ?? "", headers: head?.headers ?? {} };
    if (conn.head.status >= 200 && conn.head.status <= 299) {
      refreshedThisConnection = false;
      listenForSilence(conn);
    } else {
      conn.refusalTimer = setTimeout(() => void refused(conn), REFUSAL_BODY_MS);
    }
    for (const text of conn.early.splice(0)) onChunk(conn, text);
    if (conn.ended) ended(conn, conn.ended.error);
  };

  const unlisten = [
    onNativeEvent<{ streamId?: unknown; text?: unknown }>(NATIVE_EVENTS.httpChunk, (p) => {
      const conn = current;
      if (!conn || p?.streamId !== conn.id || typeof p.text !== "string") return;
      if (conn.head) onChunk(conn, p.text);
      else conn.early.push(p.text);
    }),
    onNativeEvent<{ streamId?: unknown; error?: unknown }>(NATIVE_EVENTS.httpEnd, (p) => {
      const conn = current;
      if (!conn || p?.streamId !== conn.id) return;
      const error = typeof p.error === "string" ? p.error : null;
      if (conn.head) ended(conn, error);
      else conn.ended = { error };
    }),
  ];
  // The tokens live in the token store, not in the webview's storage.
  const stopTokenWatch = onAccessTokenStored(() => schedule(TOKEN_CHANGED_MS));

  void connect();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    timer = null;
    drop(current);
    current = null;
    unlisten.forEach((u) => u());
    stopTokenWatch();
  };
}
