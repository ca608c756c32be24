import { fakeBridge } from "../test/fakeBridge";
import { createSwitchGuard, placementFor, placeWindow, FULL_SIZE, MINI_SIZE } from "./windowMode";

describe("placement", () => {
  test.each([
    ["a plain monitor", { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 }, FULL_SIZE, { x: 1488, y: 308 }],
    ["a scaled monitor", { x: 0, y: 0, width: 2880, height: 1800, scaleFactor: 2 }, MINI_SIZE, { x: 1088, y: 764 }],
    ["a monitor right of another", { x: 1920, y: 0, width: 1280, height: 1024, scaleFactor: 1 }, MINI_SIZE, { x: 2848, y: 888 }],
  ])("%s: bottom-right, 12 from the edge and 60 + 12 from the bottom", (_n, monitor, size, expected) => {
    expect(placementFor(monitor, size)).toEqual(expected);
  });

  test("the first monitor the shell lists is used; a failure leaves the window alone", async () => {
    fakeBridge()
      .on("plugin:window|monitors", () => [
        { x: 0, y: 0, width: 1000, height: 800, scaleFactor: 1 },
        { x: 1000, y: 0, width: 1000, height: 800, scaleFactor: 1 },
      ])
      .on("plugin:window|set_position", () => null);
    await placeWindow(FULL_SIZE);
    expect(fakeBridge().native("plugin:window|set_position")[0].args).toEqual({ x: 568, y: 28 });

    fakeBridge().on("plugin:window|monitors", () => []);
    await placeWindow(FULL_SIZE);
    expect(fakeBridge().native("plugin:window|set_position")).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("[Position] error:", expect.anything());
  });
});

describe("the automatic switch guard", () => {
  test("a fifth switch within 10 s holds the full window for 60 s with one warning", () => {
    let t = 0;
    const guard = createSwitchGuard(() => t);
    const steps: [number, boolean, boolean][] = [
      [0, true, true],
      [1000, false, true],
      [2000, true, true],
      [3000, false, true],
      [4000, true, false], // fifth: refused because it goes to mini
      [5000, true, false], // inside the hold
      [63000, true, false],
      [64001, true, true], // hold over
    ];
    for (const [at, toMini, allowed] of steps) {
      t = at;
      expect([at, guard.allow(toMini)]).toEqual([at, allowed]);
    }
    const warnings = vi.mocked(console.warn).mock.calls.filter((c) => String(c[0]).includes("window-mode"));
    expect(warnings).toEqual([["[renderer] window-mode: 5 automatic window switches in 10s — holding the full window for 60s"]]);
  });

  test("a fifth switch that goes full is allowed; switches older than 10 s are forgotten", () => {
    let t = 0;
    const guard = createSwitchGuard(() => t);
    for (const at of [0, 1000, 2000, 3000]) {
      t = at;
      guard.allow(at % 2000 === 0);
    }
    t = 4000;
    expect(guard.allow(false)).toBe(true);
    let u = 0;
    const spaced = createSwitchGuard(() => u);
    for (let i = 0; i < 12; i++) {
      u = i * 3000;
      expect(spaced.allow(i % 2 === 0)).toBe(true);
    }
  });
});
