#!/usr/bin/python3
"""The recipient box of a direct-mode client as a user meets it, read through AT-SPI.

  discovery_recipients.py PID rows
  discovery_recipients.py PID listed ROW SECONDS      waits until the box's list holds ROW
  discovery_recipients.py PID unlisted ROW SECONDS    waits until it does not
  discovery_recipients.py PID choose ROW SECONDS TARGET...

`choose` clicks into the box and walks its list with the Down key, as a user does, until the
box says one of the TARGETs (the name the chosen row puts in); it fails when the rows run out
first. PID is the client's process; $DISPLAY its display. Every wait is bounded.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_lib import children, pump, walk  # noqa: E402


def application(pid):
    for a in children(Atspi.get_desktop(0)):
        try:
            if a.get_process_id() == pid:
                return a
        except GLib.Error:
            continue
    return None


def box(pid):
    """The recipient box shown in direct mode: the one combo box showing in the main window (its
    accessible name follows what it holds)."""
    app = application(pid)
    if app is None:
        return None
    for window in children(app):
        if not (window.get_name() or "").startswith("Сетевое общение"):
            continue
        for obj in walk(window):
            try:
                if obj.get_role_name() == "combo box" and obj.get_state_set().contains(Atspi.StateType.SHOWING):
                    return obj
            except GLib.Error:
                continue
    return None


def rows(combo):
    return [item.get_name() or "" for obj in children(combo) if obj.get_role_name() == "list"
            for item in children(obj)]


def typed(combo):
    for obj in children(combo):
        if obj.get_role_name() == "text":
            text = obj.get_text_iface()
            return text.get_text(0, text.get_character_count())
    return None


def until(seconds, condition):
    end = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value or time.monotonic() >= end:
            return value
        pump(0.2)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    combo = until(60, lambda: box(pid))
    if combo is None:
        print("FAILED: no recipient box of client %d on the accessibility bus" % pid)
        return 1
    if command == "rows":
        print("\n".join(rows(combo)))
        return 0
    row, seconds = sys.argv[3], float(sys.argv[4])
    if command in ("listed", "unlisted"):
        want = command == "listed"
        if until(seconds, lambda: (row in rows(combo)) == want):
            return 0
        print("FAILED: after %g s the recipient box of client %d %s %r; its rows: %r"
              % (seconds, pid, "lacks" if want else "still lists", row, rows(combo)))
        return 1
    if command != "choose":
        print("unknown command", command)
        return 2
    targets = sys.argv[5:]
    if not until(seconds, lambda: row in rows(combo)):
        print("FAILED: client %d never listed %r; its rows: %r" % (pid, row, rows(combo)))
        return 1
    extents = combo.get_extents(Atspi.CoordType.SCREEN)
    x, y = extents.x + extents.width // 3, extents.y + extents.height // 2
    xdotool("mousemove", str(x), str(y), "click", "1")
    pump(0.5)
    for _ in range(len(rows(combo)) + 1):
        if typed(combo) in targets:
            print(typed(combo))
            return 0
        xdotool("key", "Down")
        until(5, lambda: typed(combo) in targets)
    print("FAILED: walking the rows %r of client %d never put one of %r in the box (it says %r)"
          % (rows(combo), pid, targets, typed(combo)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
