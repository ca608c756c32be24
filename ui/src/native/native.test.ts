import { fakeBridge, settle } from "../test/fakeBridge";
import { safeInvoke, isUnsupportedError } from "./invoke";
import { rendererLog } from "./log";
import { readIdleState } from "./idle";
import { bringAppToFront, pushSessionForeign } from "./sync";
import { useWindowModeStore } from "../stores/useWindowModeStore";

test.each([
  ["unknown command: x", true],
  ["Command Not Found", true],
  ["not allowed by capability", true],
  ["helper timed out", false],
])("a failure %j counts as unsupported: %s", (text, expected) => {
  expect(isUnsupportedError(text)).toBe(expected);
  expect(isUnsupportedError(new Error(text))).toBe(expected);
});

test("safeInvoke yields the result, or null on any failure", async () => {
  fakeBridge()
    .on("ok", () => ({ v: 1 }))
    .on("bad", () => {
      throw "boom";
    });
  expect(await safeInvoke("ok")).toEqual({ v: 1 });
  expect(await safeInvoke("bad")).toBeNull();
  window.__PELMO__ = undefined;
  try {
    expect(await safeInvoke("ok")).toBeNull();
  } finally {
    const { installBridgeShim } = await import("../test/fakeBridge");
    installBridgeShim();
  }
});

test("append_log answered unknown command latches; the console keeps every line", async () => {
  fakeBridge().on("append_log", () => {
    throw "unknown command: append_log";
  });
  rendererLog("warn", "first");
  await settle();
  rendererLog("info", "second");
  rendererLog("error", "third");
  await settle();
  expect(fakeBridge().native("append_log")).toHaveLength(1);
  expect(fakeBridge().native("append_log")[0].args).toEqual({ level: "warn", message: "[renderer] first" });
  expect(console.warn).toHaveBeenCalledWith("[renderer] first");
  expect(console.log).toHaveBeenCalledWith("[renderer] second");
  expect(console.error).toHaveBeenCalledWith("[renderer] third");
});

test("other append_log failures do not latch", async () => {
  fakeBridge().on("append_log", () => {
    throw "disk full";
  });
  rendererLog("info", "a");
  await settle();
  rendererLog("info", "b");
  expect(fakeBridge().native("append_log")).toHaveLength(2);
});

test("set_session_foreign stops after an unsupported answer", async () => {
  fakeBridge().on("set_session_foreign", () => {
    throw "not allowed";
  });
  pushSessionForeign(true);
  await settle();
  pushSessionForeign(false);
  expect(fakeBridge().native("set_session_foreign")).toHaveLength(1);
});

test("bringAppToFront asks for the full window first", async () => {
  fakeBridge().on("bring_to_front", () => null);
  bringAppToFront();
  expect(useWindowModeStore.getState().pulse).toBe(1);
  expect(fakeBridge().native("bring_to_front")).toHaveLength(1);
});

describe("readIdleState", () => {
  test("reads get_idle_state and fills what is missing", async () => {
    fakeBridge().on("get_idle_state", () => ({ idleSeconds: -3 }));
    expect(await readIdleState()).toEqual({ idleSeconds: 0, hookState: "healthy", genuineSeen: true });
  });

  test("falls back to get_idle_time and stops asking a missing get_idle_state", async () => {
    fakeBridge()
      .on("get_idle_state", () => {
        throw "unknown command";
      })
      .on("get_idle_time", () => "oops");
    expect(await readIdleState()).toEqual({ idleSeconds: 0, hookState: "healthy", genuineSeen: true });
    fakeBridge().on("get_idle_time", () => 42);
    expect((await readIdleState()).idleSeconds).toBe(42);
    expect(fakeBridge().native("get_idle_state")).toHaveLength(1);
  });
});
