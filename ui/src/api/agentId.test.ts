import { fakeBridge } from "../test/fakeBridge";
import { getAgentId } from "./agentId";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

test.each([
  ["the native identifier when it is well formed", () => "native-agent-000001", null, "native-agent-000001"],
  ["the stored local one when native gives a short text", () => "short", "stored-agent-00000001", "stored-agent-00000001"],
  [
    "the stored local one when the command fails",
    () => {
      throw "unknown command";
    },
    "stored-agent-00000001",
    "stored-agent-00000001",
  ],
  ["a new UUID when the stored one has 15 characters", () => null, "abcdefghij12345", UUID],
  ["a new UUID when the stored one has bad characters", () => 42, "stored agent 00000001", UUID],
])("getAgentId takes %s", async (_, native, stored, expected) => {
  fakeBridge().on("get_agent_id", native);
  if (stored) localStorage.setItem("desktop_agent_id", stored);
  const id = await getAgentId();
  if (expected instanceof RegExp) {
    expect(id).toMatch(expected);
    expect(localStorage.getItem("desktop_agent_id")).toBe(id);
  } else {
    expect(id).toBe(expected);
  }
});

test("concurrent first calls share one lookup and the result is kept", async () => {
  fakeBridge().on("get_agent_id", () => "native-agent-000001");
  const ids = await Promise.all([getAgentId(), getAgentId(), getAgentId()]);
  await getAgentId();
  expect(new Set(ids).size).toBe(1);
  expect(fakeBridge().native("get_agent_id")).toHaveLength(1);
});

test("no identifier when the storage refuses the new one", async () => {
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new Error("quota");
  });
  expect(await getAgentId()).toBeNull();
});
