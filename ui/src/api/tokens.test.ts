import { fakeBridge } from "../test/fakeBridge";
import { ACCESS_TOKEN, REFRESH_TOKEN, getToken, loadTokens, removeTokens, setTokens, tokenWritesSettled } from "./tokens";

test("tokens are read once from the secret store and written back to it, never to plain storage", async () => {
  fakeBridge().secrets = new Map([
    ["access_token", "a0"],
    ["refresh_token", "r0"],
  ]);
  await loadTokens();
  expect([getToken(ACCESS_TOKEN), getToken(REFRESH_TOKEN)]).toEqual(["a0", "r0"]);

  setTokens("a1", "r1");
  expect(getToken(ACCESS_TOKEN)).toBe("a1");
  await tokenWritesSettled();
  expect(Object.fromEntries(fakeBridge().secrets!)).toEqual({ access_token: "a1", refresh_token: "r1" });

  removeTokens();
  await tokenWritesSettled();
  expect(fakeBridge().secrets!.size).toBe(0);
  expect(localStorage.length).toBe(0);
});

test("without a secret store the tokens live in memory and one warning is logged", async () => {
  fakeBridge().secrets = null;
  await loadTokens();
  setTokens("a1", "r1");
  setTokens("a2", "r2");
  await tokenWritesSettled();
  expect(getToken(ACCESS_TOKEN)).toBe("a2");
  const warnings = fakeBridge()
    .native("append_log")
    .filter((c) => String(c.args?.message).includes("secret store"));
  expect(warnings).toHaveLength(1);
  expect(JSON.stringify(fakeBridge().calls)).not.toContain("a2");
});
