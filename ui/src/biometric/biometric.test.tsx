import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { fakeBridge, serve, type Route } from "../test/fakeBridge";
import { signedIn } from "../tracking/testkit";
import { useClockStore } from "../stores/useClockStore";
import { BiometricDevices } from "./BiometricDevices";
import { clampDays, lastSyncedText, validateDevice, NEW_DEVICE } from "./deviceLogic";
import { readLastPunch } from "./punch";
import { BiometricSwipeHint } from "./SwipeHint";

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (s: number) => act(() => vi.advanceTimersByTimeAsync(s * 1000));
const sent = (method: string, path: string) =>
  fakeBridge()
    .requests.filter((r) => r.method === method && r.path === path)
    .map((r) => r.json);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-18T15:00:00Z"));
  signedIn();
});

describe("device form checks", () => {
  test.each([
    [{ ip: "999.1.1.1", port: "4370" }, {}],
    [{ ip: "10.0.0", port: "4370" }, { ip: "Invalid IP" }],
    [{ ip: "1.2.3.4.5", port: "1" }, { ip: "Invalid IP" }],
    [{ ip: "a.b.c.d", port: "65535" }, { ip: "Invalid IP" }],
    [
      { ip: "  ", port: " " },
      { ip: "IP is required", port: "Port is required" },
    ],
    [{ ip: "1.1.1.1", port: "70000" }, { port: "Port must be 1–65535" }],
    [{ ip: "1.1.1.1", port: "0" }, { port: "Port must be 1–65535" }],
    [{ ip: "1.1.1.1", port: "43.7" }, { port: "Port must be 1–65535" }],
    [{ ip: "1.1.1.1", port: "-1" }, { port: "Port must be 1–65535" }],
    [{ ip: "1.1.1.1", port: "80", name: "  " }, { name: "Device name is required" }],
    [{ ip: "1.1.1.1", port: "80", deviceType: "both" }, { deviceType: "Type is required" }],
  ])("%o", (patch, errors) => {
    expect(validateDevice({ ...NEW_DEVICE, name: "Gate", ...patch })).toEqual(errors);
  });

  test.each([
    ["20", 15],
    ["0", 1],
    ["-3", 1],
    ["7.9", 7],
    ["", null],
    ["abc", null],
  ])("day field %s → %s", (input, expected) => {
    expect(clampDays(input)).toBe(expected);
  });

  test.each([
    [30, "Last synced: just now"],
    [59 * 60, "Last synced: 59 min ago"],
    [23 * 3600 + 3599, "Last synced: 23h ago"],
  ])("%s s ago: %s", (ago, text) => {
    expect(lastSyncedText(Date.now() - ago * 1000, Date.now())).toBe(text);
  });
});

describe("device screen", () => {
  const GATE = { id: 1, name: "Main Gate", ip: "192.168.1.20", port: 4370, deviceType: "in", isPrimary: true };
  const BACK = { id: 2, name: "<script>alert(1)</script>", ip: "192.168.1.21", port: 4371, deviceType: "out", isPrimary: false };

  function serveDevices(extra: Record<string, Route> = {}) {
    serve({
      "GET /settings/biometric-devices": { body: { data: [GATE, BACK] } },
      "POST /settings/biometric-devices": (req) => ({ status: 201, body: { data: { id: 3, ...(req.json as object) } } }),
      "PATCH /settings/biometric-devices/1": (req) => ({ body: { data: { id: 1, ...(req.json as object) } } }),
      "DELETE /settings/biometric-devices/2": { body: { data: null } },
      "DELETE /settings/biometric-devices/1": { status: 500, body: {} },
      "POST /settings/biometric-devices/sync": { body: { data: { queued: true } } },
      ...extra,
    });
  }

  async function open() {
    const back = vi.fn();
    render(<BiometricDevices onBack={back} />);
    await flush();
    return back;
  }

  const card = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
  const type = (label: string, value: string) => fireEvent.change(screen.getByPlaceholderText(label), { target: { value } });

  test("lists the devices with their direction, main chip and address; names stay text", async () => {
    serveDevices();
    const back = await open();
    expect(within(card("Main Gate")).getByText("IN")).toBeTruthy();
    expect(within(card("Main Gate")).getByText("Main")).toBeTruthy();
    expect(within(card("Main Gate")).getByText("192.168.1.20:4370")).toBeTruthy();
    expect(within(card(BACK.name)).getByText("OUT")).toBeTruthy();
    expect(within(card(BACK.name)).queryByText("Main")).toBeNull();
    fireEvent.click(screen.getByTitle("Back"));
    expect(back).toHaveBeenCalled();
  });

  test.each([
    ["the service's message", { status: 403, body: { message: "Only IT admins" } }, "Only IT admins"],
    ["the fallback", { status: 500, body: {} }, "Failed to load devices"],
  ])("a failed list read shows %s", async (_name, answer, text) => {
    serveDevices({ "GET /settings/biometric-devices": answer });
    await open();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText("No devices added yet")).toBeTruthy();
  });

  test("adding: errors only after a save was tried; the new device goes first", async () => {
    serveDevices();
    await open();
    fireEvent.click(screen.getByText("Add Device"));
    expect(screen.queryByText("Device name is required")).toBeNull();
    fireEvent.click(screen.getByText("Save"));
    expect(screen.getByText("Device name is required")).toBeTruthy();
    expect((screen.getByText("Save") as HTMLButtonElement).disabled).toBe(true);
    type("Main Gate Scanner", "  Side door ".padEnd(10000, "x"));
    type("192.168.1.100", " 10.0.0.9 ");
    type("4370", "5005");
    fireEvent.click(screen.getByText("out"));
    expect(screen.getByText("Use as main clock-out device")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(sent("POST", "/settings/biometric-devices")).toEqual([{ name: "  Side door ".padEnd(10000, "x").trim(), ip: "10.0.0.9", port: 5005, deviceType: "out", isPrimary: true }]);
    expect(screen.queryByText("Add Device", { selector: "h2" })).toBeNull();
    expect(screen.getAllByRole("listitem")[0].textContent).toContain("10.0.0.9:5005");
  });

  test("editing replaces the entry; a refused save stays in the form with the message", async () => {
    serveDevices();
    await open();
    fireEvent.click(within(card("Main Gate")).getByTitle("Edit"));
    expect((screen.getByPlaceholderText("192.168.1.100") as HTMLInputElement).value).toBe("192.168.1.20");
    type("4370", "4400");
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(sent("PATCH", "/settings/biometric-devices/1")).toEqual([{ name: "Main Gate", ip: "192.168.1.20", port: 4400, deviceType: "in", isPrimary: true }]);
    expect(within(card("Main Gate")).getByText("192.168.1.20:4400")).toBeTruthy();

    serveDevices({ "PATCH /settings/biometric-devices/1": { status: 409, body: { message: "Address in use" } } });
    fireEvent.click(within(card("Main Gate")).getByTitle("Edit"));
    fireEvent.click(screen.getByText("Save"));
    await flush();
    expect(screen.getByText("Address in use")).toBeTruthy();
    expect(screen.getByText("Edit Device")).toBeTruthy();
  });

  test("deleting after the confirmation; a failure shows on the screen", async () => {
    serveDevices();
    await open();
    fireEvent.click(within(card(BACK.name)).getByTitle("Delete"));
    expect(screen.getByText("This action cannot be undone.")).toBeTruthy();
    fireEvent.click(screen.getByText("Delete"));
    await flush();
    expect(screen.queryByText(BACK.name)).toBeNull();

    fireEvent.click(within(card("Main Gate")).getByTitle("Delete"));
    fireEvent.click(screen.getByText("Delete"));
    await flush();
    expect(screen.getByText("Failed to delete device")).toBeTruthy();
    expect(screen.getByText("Main Gate")).toBeTruthy();
  });

  test("syncing: clamped days, the request, the message and the per-tenant time that ages", async () => {
    serveDevices();
    await open();
    expect(screen.queryByText(/Last synced/)).toBeNull();
    fireEvent.click(screen.getByText("Sync Now"));
    const field = screen.getByLabelText("Days") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "20" } });
    expect(field.value).toBe("15");
    expect((screen.getByLabelText("More days") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "0" } });
    expect(field.value).toBe("1");
    expect(screen.getByText("Pulls punches from the last 1 day including today. Maximum 15 days.")).toBeTruthy();
    fireEvent.click(screen.getByText("3d"));
    fireEvent.click(screen.getByText("Sync"));
    await flush();
    expect(sent("POST", "/settings/biometric-devices/sync")).toEqual([{ days: 3 }]);
    expect(screen.getByText(/^Sync started for the last 3 days \(including today\)\./)).toBeTruthy();
    expect(localStorage.getItem("biometric_last_sync:demo")).toBe(String(Date.now()));
    expect(screen.getByText("Last synced: just now")).toBeTruthy();
    await advance(90);
    expect(screen.getByText("Last synced: 1 min ago")).toBeTruthy();
  });

  test("a failed sync shows the service's message and keeps the old time", async () => {
    localStorage.setItem("biometric_last_sync:demo", String(Date.now() - 2 * 3600 * 1000));
    localStorage.setItem("biometric_last_sync:other", String(Date.now()));
    serveDevices({ "POST /settings/biometric-devices/sync": { status: 503, body: { message: "Devices unreachable" } } });
    await open();
    expect(screen.getByText("Last synced: 2h ago")).toBeTruthy();
    fireEvent.click(screen.getByText("Sync Now"));
    fireEvent.click(screen.getByText("Sync"));
    await flush();
    expect(screen.getByText("Devices unreachable")).toBeTruthy();
    expect(screen.getByText("Last synced: 2h ago")).toBeTruthy();
  });
});

describe("swipe hint", () => {
  const minutesAgo = (m: number) => new Date(Date.now() - m * 60000).toISOString();

  function servePunch(punch: unknown) {
    serve({
      "GET /attendance/me/last-biometric-punch": { body: { data: punch } },
      // The status read is seen going out; its answer is not needed here.
      "GET /attendance/me/today": () => new Promise(() => {}),
    });
  }
  const statusReads = () => fakeBridge().requests.filter((r) => r.path === "/attendance/me/today").length;

  test.each([
    ["an in punch 4 minutes ago while out", "in", 4, false, true],
    ["an out punch 4 minutes ago while in", "out", 4, true, true],
    ["the same punch 11 minutes ago", "in", 11, false, false],
    ["a punch the other way", "out", 4, false, false],
    ["a punch dated in the future", "in", -2, false, false],
  ])("%s", async (_name, deviceType, ago, clockedIn, shown) => {
    useClockStore.setState({ isClockedIn: clockedIn });
    servePunch({ recordTime: minutesAgo(ago), deviceType, deviceName: "Main Gate" });
    const onSwipe = vi.fn();
    render(<BiometricSwipeHint onSwipe={onSwipe} />);
    await flush();
    expect(statusReads()).toBe(shown ? 1 : 0);
    const hint = screen.queryByTitle(`Use the biometric ${deviceType.toUpperCase()} swipe as your active session`);
    expect(hint !== null).toBe(shown);
    if (!hint) return;
    expect(hint.textContent).toMatch(new RegExp(`^You already swiped ${deviceType.toUpperCase()} at .* via Main Gate\\. Tap here`));
    fireEvent.click(hint);
    expect(onSwipe).toHaveBeenCalled();
  });

  test("the hint goes 10 minutes after the punch", async () => {
    servePunch({ recordTime: minutesAgo(9), deviceType: "in", deviceName: "Main Gate" });
    render(<BiometricSwipeHint onSwipe={() => {}} />);
    await flush();
    expect(screen.queryByRole("button")).not.toBeNull();
    await advance(65);
    expect(screen.queryByRole("button")).toBeNull();
  });

  test.each([
    ["a time without a zone is UTC", "2026-12-18 14:56:00", Date.parse("2026-12-18T14:56:00Z")],
    ["an offset is read as written", "2026-12-18T20:26:00+0530", Date.parse("2026-12-18T14:56:00Z")],
    ["Z as written", "2026-12-18T14:56:00.500Z", Date.parse("2026-12-18T14:56:00.500Z")],
  ])("%s", async (_name, recordTime, ms) => {
    servePunch({ recordTime, deviceType: "in", deviceName: "X" });
    expect((await readLastPunch())?.atMs).toBe(ms);
  });

  test.each([
    ["no punch", null],
    ["an unreadable time", { recordTime: "yesterday", deviceType: "in" }],
    ["an unknown direction", { recordTime: minutesAgo(1), deviceType: "sideways" }],
  ])("%s shows nothing", async (_name, punch) => {
    servePunch(punch);
    expect(await readLastPunch()).toBeNull();
  });
});
