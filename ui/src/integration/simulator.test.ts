/// <reference types="node" />
// The interface against the real HR service simulator over loopback: proves that the wire
// shapes of sign-in and attendance agree. The fake bridge forwards "plugin:http|fetch" to it.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fakeBridge, TEST_SETTINGS } from "../test/fakeBridge";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";

const DEVSERVER = resolve(__dirname, "../../../devserver");
const present = existsSync(resolve(DEVSERVER, "package.json"));
// The simulator's main demo account (devserver/README.md, "Demo account").
const DEMO = { workspace: "demo", identifier: "alex@demo.test", password: "Pelmo#2026" };

if (!present) {
  console.info("simulator suite skipped: devserver/ is not in this checkout");
}

describe.skipIf(!present)("against the simulator", () => {
  let sim: ChildProcess;
  let base = "";

  beforeAll(async () => {
    if (!existsSync(resolve(DEVSERVER, "node_modules/tsx"))) {
      throw new Error("the simulator's packages are missing: run `npm ci` in devserver/ (scripts/bootstrap does)");
    }
    sim = spawn(process.execPath, ["--import", "tsx", "src/main.ts"], {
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
      sim.stdout!.on("data", read);
      sim.stderr!.on("data", read);
      sim.on("exit", (code) => fail(new Error(`simulator exited (${code}):\n${out}`)));
    });
  }, 30000);

  afterAll(() => {
    sim?.kill("SIGTERM");
  });

  beforeEach(() => {
    const apiOrigin = new URL(TEST_SETTINGS.apiUrl).origin;
    fakeBridge()
      .on("get_agent_id", () => "integration-agent-0001")
      .on("plugin:http|fetch", async (args) => {
        const a = args as { method: string; url: string; headers: Record<string, string>; body?: string };
        const res = await fetch(a.url.replace(apiOrigin, base), { method: a.method, headers: a.headers, body: a.body });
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

    const clock = () => useClockStore.getState();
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
});
