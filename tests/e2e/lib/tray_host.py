#!/usr/bin/python3
# The tray as a desktop's panel sees it, for tests on a private session bus.
#   tray_host.py watch FILE          owns org.kde.StatusNotifierWatcher; each item that registers
#                                    is written to FILE as {"sender", "path"}
#   tray_host.py layout SENDER PATH  prints the item's com.canonical.dbusmenu layout as JSON
#   tray_host.py click SENDER PATH LABEL   sends "clicked" to the menu item with that label
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
"""


def watch(path):
    items = []
    loop = GLib.MainLoop()

    def on_call(conn, sender, obj, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = {"sender": sender, "path": service if service.startswith("/") else "/StatusNotifierItem"}
            items.append(item)
            with open(path, "w") as f:
                json.dump(items, f)
        invocation.return_value(None)

    def on_get(conn, sender, obj, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [i["sender"] + i["path"] for i in items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(conn, name):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     on_bus, None, lambda *_: loop.quit())
    loop.run()


def menu_of(bus, sender, path):
    r = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                      Gio.DBusCallFlags.NONE, 5000, None)
    return r.unpack()[0]


def layout_of(bus, sender, menu):
    r = bus.call_sync(sender, menu, "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, _, children) = r.unpack()
    return [{"id": c[0], "label": c[1].get("label"), "type": c[1].get("type", "standard"),
             "enabled": c[1].get("enabled", True), "visible": c[1].get("visible", True)} for c in children]


def main():
    mode = sys.argv[1]
    if mode == "watch":
        return watch(sys.argv[2])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    sender, path = sys.argv[2], sys.argv[3]
    menu = menu_of(bus, sender, path)
    items = layout_of(bus, sender, menu)
    if mode == "layout":
        print(json.dumps(items))
        return
    target = next(i for i in items if i["label"] == sys.argv[4])
    bus.call_sync(sender, menu, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (target["id"], "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)


main()
