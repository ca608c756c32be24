import { fakeBridge, jwtWithExp, serve, settle } from "../test/fakeBridge";
import { isIpBlocked } from "../api/client";
import { getToken, removeTokens, setToken } from "../api/tokens";
import { useAuthStore } from "../stores/useAuthStore";
import { reconnectDelay, startEventStream, STREAM_SILENCE_MS, takeEvents } from "./eventStream";
import { signedIn } from "./testkit";

let status = 200;
let stop: (() => void) | null = null;
let refreshes = 0;
const NEW_ACCESS = jwtWithExp(Math.floor(Date.now() / 1000) + 7 * 24 * 3600);
const opened = () => fakeBridge().native("plugin:http|stream_open");
const lastId = () => String(opened().at(-1)?.args?.streamId);
const chunk = (text: string, streamId = lastId()) => fakeBridge().emit("shell://http-chunk", { streamId, text });
const end = (error: string | null = null, streamId = lastId()) => fakeBridge().emit("shell://http-end", { streamId, error });

beforeEach(() => {
  vi.useFakeTimers();
  signedIn();
  status = 200;
  refreshes = 0;
  fakeBridge()
    .on("plugin:http|stream_open", () => ({ status, statusText: "", headers: {} }))
    .on("plugin:http|stream_abort", () => null)
    .on("append_log", () => null);
  serve({
    "POST /auth/refresh": () => {
      refreshes += 1;
      return { body: { data: { accessToken: NEW_ACCESS, refreshToken: "new-refresh" } } };
    },
  });
});

afterEach(() => stop?.());

async function started(): Promise<ReturnType<typeof vi.fn>> {
  const onRefresh = vi.fn();
  stop = startEventStream(onRefresh);
  await settle();
  return onRefresh;
}

test("event blocks: named by their 'event: ' line, split at blank lines, the rest kept", () => {
  expect(takeEvents("event: config_refresh\ndata: {}\n\n: ping\n\nevent: other\r\ndata: x\r\n\r\nevent: conf")).toEqual({
    names: ["config_refresh", "message", "other"],
    rest: "event: conf",
  });
  expect([1, 2, 3, 7, 8, 20].map(reconnectDelay)).toEqual([5000, 10000, 20000, 300000, 300000, 300000]);
});

test("opens with the service's headers and the interface's origin", async () => {
  await started();
  const args = opened()[0].args!;
  expect(args.url).toBe("http://service.test/api/v1/sse/events");
  expect(args.headers).toMatchObject({
    Authorization: `Bearer ${getToken("access_token")}`,
    "x-tenant-id": "demo",
    Accept: "text/event-stream",
    "x-app-version": "1.0.20",
    "x-app-source": "desktop",
    "x-app-variant": "velqo",
    Origin: "https://pelmo.localhost",
  });
});

test("a config_refresh split across chunks is recognised once the blank line arrives", async () => {
  const onRefresh = await started();
  chunk("event: config_");
  chunk("refresh\ndata: {}\n");
  expect(onRefresh).not.toHaveBeenCalled();
  chunk("\nevent: something_else\n\n");
  expect(onRefresh).toHaveBeenCalledTimes(1);
  chunk("data: only\n\n");
  expect(onRefresh).toHaveBeenCalledTimes(1);
});

test("chunks of an aborted earlier connection are ignored", async () => {
  const onRefresh = await started();
  const first = lastId();
  chunk(": connected\n\n");
  end(null);
  await vi.advanceTimersByTimeAsync(2000);
  expect(opened()).toHaveLength(2);
  chunk("event: config_refresh\n\n", first);
  expect(onRefresh).not.toHaveBeenCalled();
});

test("reconnects: 2 s after a clean end, with backoff after failures, reset by a success", async () => {
  await started();
  chunk(": connected\n\n");
  end(null);
  await vi.advanceTimersByTimeAsync(1999);
  expect(opened()).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(opened()).toHaveLength(2);
  status = 502;
  end("connection reset");
  for (const [n, wait] of [
    [3, 5000],
    [4, 10000],
    [5, 20000],
  ] as const) {
    if (n > 3) end(null);
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(opened()).toHaveLength(n - 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened()).toHaveLength(n);
  }
  status = 200;
  end(null);
  await vi.advanceTimersByTimeAsync(40000);
  expect(opened()).toHaveLength(6);
  chunk(": connected\n\n");
  end("network down");
  await vi.advanceTimersByTimeAsync(5000);
  expect(opened()).toHaveLength(7);
});

test("an empty successful answer backs off like a failure instead of reconnecting every 2 s", async () => {
  await started();
  for (const [n, wait] of [
    [2, 5000],
    [3, 10000],
    [4, 20000],
  ] as const) {
    end(null);
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(opened()).toHaveLength(n - 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened()).toHaveLength(n);
  }
});

test("a new access token in the token store reconnects after 0.5 s with it", async () => {
  await started();
  setToken("access_token", NEW_ACCESS);
  await vi.advanceTimersByTimeAsync(499);
  expect(opened()).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(opened()).toHaveLength(2);
  expect(opened()[1].args!.headers).toMatchObject({ Authorization: `Bearer ${NEW_ACCESS}` });
  setToken("access_token", NEW_ACCESS);
  await vi.advanceTimersByTimeAsync(5000);
  expect(opened()).toHaveLength(2);
});

test("without credentials it looks again every 3 s", async () => {
  removeTokens();
  await started();
  expect(opened()).toHaveLength(0);
  signedIn();
  await vi.advanceTimersByTimeAsync(3000);
  expect(opened()).toHaveLength(1);
});

test("a 401 refreshes the token once per connection and reconnects after 1 s", async () => {
  status = 401;
  await started();
  end(null);
  await settle();
  expect(refreshes).toBe(1);
  await vi.advanceTimersByTimeAsync(1000);
  expect(opened()).toHaveLength(2);
  expect(opened()[1].args!.headers).toMatchObject({ Authorization: `Bearer ${NEW_ACCESS}` });
  end(null);
  await settle();
  expect(refreshes).toBe(1);
  await vi.advanceTimersByTimeAsync(5000);
  expect(opened()).toHaveLength(3);
});

test("a 401 without a refresh token ends the session and the stream", async () => {
  removeTokens();
  setToken("access_token", NEW_ACCESS);
  status = 401;
  const expired = vi.spyOn(useAuthStore.getState(), "sessionExpired");
  useAuthStore.setState({ sessionExpired: expired });
  await started();
  end(null);
  await settle();
  expect(expired).toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(600000);
  expect(opened()).toHaveLength(1);
});

test("an address block stops the stream for good", async () => {
  status = 403;
  await started();
  chunk('{"success":false,"code":"IP_BLOCKED","message":"blocked"}');
  end(null);
  await settle();
  expect(isIpBlocked()).toBe(true);
  await vi.advanceTimersByTimeAsync(600000);
  expect(opened()).toHaveLength(1);
});

test("unmounting aborts the request and stops reconnecting", async () => {
  await started();
  const id = lastId();
  stop!();
  stop = null;
  expect(
    fakeBridge()
      .native("plugin:http|stream_abort")
      .map((c) => c.args),
  ).toEqual([{ streamId: id }]);
  end("aborted", id);
  await vi.advanceTimersByTimeAsync(600000);
  expect(opened()).toHaveLength(1);
});

test("the stream of a page that died never feeds the next page: stream ids do not repeat across pages", async () => {
  await started();
  const before = lastId();
  stop?.();
  vi.resetModules();
  const tokens = await import("../api/tokens");
  tokens.setTokens(NEW_ACCESS, "refresh-1");
  const nextPage = await import("./eventStream");
  const onRefresh = vi.fn();
  stop = nextPage.startEventStream(onRefresh);
  await settle();
  expect(opened()).toHaveLength(2);
  expect(lastId()).not.toBe(before);
  chunk("event: config_refresh\n\n", before);
  expect(onRefresh).not.toHaveBeenCalled();
});

test("a stream that carries nothing for 90 s is dropped and opened again", async () => {
  await started();
  chunk(": connected\n\n");
  await vi.advanceTimersByTimeAsync(60_000);
  chunk(": ping\n\n");
  await vi.advanceTimersByTimeAsync(STREAM_SILENCE_MS - 1);
  expect(fakeBridge().native("plugin:http|stream_abort")).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(1);
  expect(
    fakeBridge()
      .native("plugin:http|stream_abort")
      .map((c) => c.args),
  ).toEqual([{ streamId: lastId() }]);
  await vi.advanceTimersByTimeAsync(5000);
  expect(opened()).toHaveLength(2);
});
