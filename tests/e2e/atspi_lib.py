"""What the e2e scripts that read the client through the accessibility bus share: the GLib loop
pumped and the accessible tree walked."""
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402


def pump(seconds):
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while time.monotonic() < end:
        while ctx.iteration(False):
            pass
        time.sleep(0.02)


def children(obj):
    try:
        return [c for c in (obj.get_child_at_index(i) for i in range(obj.get_child_count())) if c is not None]
    except GLib.Error:
        return []


def walk(obj, depth=0):
    if obj is None or depth > 40:
        return
    yield obj
    for child in children(obj):
        yield from walk(child, depth + 1)
