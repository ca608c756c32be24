// python3-dbusmock's notification daemon on the desktop's session bus: what the app asked of it,
// and the signals a user's answer would send.
import { spawn, spawnSync } from "node:child_process";

const name = "org.freedesktop.Notifications";
const object = "/org/freedesktop/Notifications";

// Every call the mock received, as JSON: {method, args} with D-Bus values as plain ones.
const readCalls = `
import dbus, json, sys
bus = dbus.bus.BusConnection(sys.argv[1])
mock = dbus.Interface(bus.get_object(${JSON.stringify(name)}, ${JSON.stringify(object)}), "org.freedesktop.DBus.Mock")
def plain(v):
    if isinstance(v, dict): return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)): return [plain(x) for x in v]
    if isinstance(v, dbus.Boolean): return bool(v)
    if isinstance(v, (int, dbus.Byte)): return int(v)
    return str(v)
print(json.dumps([{"method": str(m), "args": plain(a)} for _, m, a in mock.GetCalls()]))
`;

export async function startNotificationDaemon(desktop) {
  const env = { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: desktop.busAddress };
  desktop.adopt(spawn("/usr/bin/python3", ["-m", "dbusmock", "--template", "notification_daemon"], { env, stdio: "ignore" }));
  const wait = spawnSync("gdbus", ["wait", "--session", "--timeout", "15", name], { env, timeout: 20000 });
  if (wait.status !== 0) throw new Error("the mocked notification daemon did not come up on the session bus");

  const calls = () => {
    const r = spawnSync("/usr/bin/python3", ["-c", readCalls, desktop.busAddress], { env, encoding: "utf8", timeout: 10000 });
    if (r.status !== 0) throw new Error(`reading the mock's calls: ${r.stderr}`);
    return JSON.parse(r.stdout);
  };
  // Notify(app, replaces, icon, summary, body, actions, hints, timeout) with the id it was given:
  // the mock numbers new notifications 1, 2, … and answers a replacement with the id it replaces.
  const notified = () => {
    let next = 1;
    return calls()
      .filter((c) => c.method === "Notify")
      .map(({ args: [, replaces, , title, body, actions, hints, expire] }) => ({
        id: replaces || next++,
        replaces,
        title,
        body,
        actions,
        urgency: hints.urgency,
        expire,
      }));
  };
  const closed = () =>
    calls()
      .filter((c) => c.method === "CloseNotification")
      .map((c) => c.args[0]);
  // A signal of the service, as the desktop sends it when the user answers.
  const emit = (signal, signature, values) => {
    const r = spawnSync("gdbus", ["call", "--session", "-d", name, "-o", object, "-m", "org.freedesktop.DBus.Mock.EmitSignal", name, signal, signature, values], { env, encoding: "utf8", timeout: 10000 });
    if (r.status !== 0) throw new Error(`${signal}: ${r.stderr}`);
  };
  return {
    notified,
    closed,
    invoke: (id, action, token) => {
      if (token) emit("ActivationToken", "us", `[<uint32 ${id}>, <'${token}'>]`);
      emit("ActionInvoked", "us", `[<uint32 ${id}>, <'${action}'>]`);
    },
  };
}

export const idleActions = ["im-here", "I'm Here", "open", "Open Pelmo HR"];
