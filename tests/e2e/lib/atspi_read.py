#!/usr/bin/env python3
"""Reads an application's accessibility tree over AT-SPI, as a screen reader finds it.

  atspi_read.py tree APP           one JSON object: {"tree": [{depth, role, name, live, text}, ...]},
                                   `live` set on the root of a live region (an alert is one)
  atspi_read.py watch APP SECONDS  the live regions inside the alerts on screen, one JSON line
                                   {"text": ...} each time their text changes, until they go or
                                   SECONDS have passed
"""
import json
import sys
import time

import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib


def text_of(obj):
    try:
        return Atspi.Text.get_text(obj, 0, -1)
    except GLib.Error:
        return None


def live_of(obj):
    """The politeness of the live region whose root `obj` is (an alert is one)."""
    return (obj.get_attributes() or {}).get("live")


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    sys.exit(f"no application {name!r} on the accessibility bus")


def walk(obj, depth, out):
    try:
        role, name, live, count = obj.get_role_name(), obj.get_name(), live_of(obj), obj.get_child_count()
    except GLib.Error:
        return  # gone while we read
    out.append({"depth": depth, "role": role, "name": name, "live": live, "text": text_of(obj) if live else None})
    for i in range(count):
        child = obj.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def tree(name):
    out = []
    walk(application(name), 0, out)
    print(json.dumps({"tree": out}))


def watch(name, seconds):
    """The texts of the live regions inside alerts, read as they change. WebKitGTK sends no
    text-changed event for them, so they are read again every fifth of a second."""
    regions = []

    def collect(obj, in_alert):
        try:
            role, count = obj.get_role_name(), obj.get_child_count()
            if in_alert and role != "alert" and live_of(obj):
                regions.append(obj)
            for i in range(count):
                child = obj.get_child_at_index(i)
                if child is not None:
                    collect(child, in_alert or role == "alert")
        except GLib.Error:
            pass

    collect(application(name), False)
    last = None
    deadline = time.monotonic() + seconds
    print(json.dumps({"watching": len(regions)}), flush=True)
    while regions and time.monotonic() < deadline:
        try:
            texts = [text_of(r) for r in regions]
        except GLib.Error:
            break  # the alert is gone
        if any(t is None for t in texts):
            break
        if texts != last:
            for t in texts:
                print(json.dumps({"text": t}), flush=True)
            last = texts
        time.sleep(0.2)


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        tree(sys.argv[2])
    else:
        watch(sys.argv[2], int(sys.argv[3]))
