#!/usr/bin/env python3
"""Presses and releases the given evdev key codes through Mutter's RemoteDesktop, as a person at
the keyboard would; with "leave-overview" first presses Escape until the shell has left its
overview. Exits non-zero when the shell takes no key."""
import sys
import time

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def overview_active():
    value = call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")), "(v)")
    return value.unpack()[0]


session = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
               "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)").unpack()[0]
call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")


def press(code):
    for down in (True, False):
        call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session",
             "NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, down)))


args = sys.argv[1:]
if args[:1] == ["leave-overview"]:
    args = args[1:]
    # The overview opens a moment after the shell answers, and takes Escape once it is open.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not overview_active():
        time.sleep(0.1)
    while overview_active():
        if time.monotonic() > deadline:
            sys.exit("the shell stayed in its overview")
        press(1)
        time.sleep(0.3)
for code in args:
    press(int(code))
