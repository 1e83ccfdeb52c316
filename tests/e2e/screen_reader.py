#!/usr/bin/python3
"""The client as a screen reader meets it, through the accessibility bus (AT-SPI).

  screen_reader.py WORKDIR

The client runs on $DISPLAY connected to a relay on loopback. Checks: every control that takes
the focus has a name, the inputs the names of their labels; a line sent comes back and is told
as text inserted into the conversation view; every check box of the settings dialog ticked by
the Toggle action is stored by "ОК"; and by the keyboard alone a line is sent, the dialog opened,
a setting changed and the dialog closed. Prints what a screen reader would hear. Every wait is
bounded.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from atspi_lib import children, pump, walk  # noqa: E402

failures = []


def fail(text):
    print("FAILED:", text)
    failures.append(text)


def wait(what, seconds, condition):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        pump(0.1)
    fail("timed out waiting for " + what)
    return None


def states(obj):
    return obj.get_state_set()


def has(obj, state):
    return states(obj).contains(state)


def spoken_name(obj):
    """The name, or for an object without one the label it is labelled by."""
    name = obj.get_name() or ""
    if obj.get_role_name() == "combo box" or not name:
        for rel in obj.get_relation_set():
            if rel.get_relation_type() == Atspi.RelationType.LABELLED_BY and rel.get_n_targets() > 0:
                return rel.get_target(0).get_name() or name
    return name


def app():
    desktop = Atspi.get_desktop(0)
    for a in children(desktop):
        if a is not None and any("Сетевое общение" in (w.get_name() or "") for w in children(a) if w is not None):
            return a
    return None


def windows(application):
    return [w for w in children(application) if w is not None]


def find(root, role, name=None, showing=False):
    for obj in walk(root):
        try:
            if obj.get_role_name() != role:
                continue
            if name is not None and spoken_name(obj) != name:
                continue
            if showing and not has(obj, Atspi.StateType.SHOWING):
                continue
            return obj
        except GLib.Error:
            continue
    return None


def do(obj, action):
    for i in range(obj.get_n_actions()):
        if obj.get_action_name(i) == action:  # noqa: the old name, in every version
            return obj.do_action(i)
    fail("%s %r has no action %s" % (obj.get_role_name(), obj.get_name(), action))
    return False


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def main():
    application = wait("the client on the accessibility bus", 60, app)
    if application is None:
        return 1
    main_window = wait("the main window", 30, lambda: next(
        (w for w in windows(application) if "Сетевое общение" in (w.get_name() or "")), None))
    if main_window is None:
        return 1
    print("heard: window", repr(main_window.get_name()))

    # Every control that takes the focus has a name; the inputs are named after their labels.
    for obj in walk(main_window):
        if obj.get_role_name() == "list item":
            continue  # a choice of a box, said by its text
        if has(obj, Atspi.StateType.FOCUSABLE) and has(obj, Atspi.StateType.SHOWING):
            name = spoken_name(obj)
            print("heard: %s, %s" % (name, obj.get_role_name()))
            if not name.strip():
                fail("a focusable %s without a name" % obj.get_role_name())
    for role, name in [("text", "Введите своё имя"), ("combo box", "Кому послать сообщение"),
                       ("text", "Напишите сюда вашу фразу"), ("text", "Это весь ваш разговор"),
                       ("push button", "Послать"), ("push button", "Настройки"),
                       ("progress bar", "Отправка сообщения"), ("status bar", "Строка состояния")]:
        if find(main_window, role, name) is None:
            fail("no %s named %r" % (role, name))

    view = find(main_window, "text", "Это весь ваш разговор")
    message = find(main_window, "text", "Напишите сюда вашу фразу")
    inserted = []

    def on_insert(event):
        if event.source == view:
            inserted.append(event.any_data or "")

    listener = Atspi.EventListener.new(on_insert)
    listener.register("object:text-changed:insert")

    # Connect by the toolbar button, write, press "Послать": the relay sends the line back.
    do(find(main_window, "push button", "Соединить"), "Press")
    send = find(main_window, "push button", "Послать", showing=True)
    message.set_text_contents("Привет от экранного чтеца")
    wait("the send button enabled once connected", 30, lambda: has(send, Atspi.StateType.ENABLED))
    do(send, "Press")
    if wait("the line told as inserted into the view", 30,
            lambda: any("Привет от экранного чтеца" in t for t in inserted)):
        print("heard: inserted", repr("".join(inserted).strip()))
        # one's own line is set apart on screen, and still told once
        if "".join(inserted).count("Привет от экранного чтеца") != 1:
            fail("the line was told more than once: %r" % "".join(inserted))

    # The dialog: every check box ticked by Toggle, "ОК", opened again: each one as it was left.
    def dialog():
        return next((w for w in windows(application) if (w.get_name() or "").startswith("О программе")
                     and has(w, Atspi.StateType.SHOWING)), None)

    do(find(main_window, "push button", "Настройки"), "Press")
    d = wait("the settings dialog", 20, dialog)
    if d is None:
        return 1
    for obj in walk(d):
        if obj.get_role_name() == "list item":
            continue
        if has(obj, Atspi.StateType.FOCUSABLE) and not spoken_name(obj).strip():
            parent = obj.get_parent()
            fail("a focusable %s of the dialog without a name (in %s %r)" % (
                obj.get_role_name(), parent.get_role_name(), parent.get_name()))
    boxes = [o for o in walk(d) if o.get_role_name() == "check box"]
    if len(boxes) != 19:  # the settings' 17, "Уведомлять на рабочем столе" and "Показывать меня соседям"
        fail("%d check boxes in the dialog" % len(boxes))
    before = {b.get_name(): has(b, Atspi.StateType.CHECKED) for b in boxes}
    for b in boxes:
        do(b, "Toggle")
        pump(0.05)
    pump(0.5)
    shown = [has(b, Atspi.StateType.CHECKED) for b in boxes]
    flipped = sum(1 for b, s in zip(boxes, shown) if s != before[b.get_name()])
    if flipped < len(boxes) - 2:  # the two arrival sounds exclude each other
        fail("only %d of %d boxes changed by Toggle" % (flipped, len(boxes)))
    do(find(d, "push button", "ОК"), "Press")
    wait("the dialog closed by ОК", 20, lambda: dialog() is None)
    do(find(main_window, "push button", "Настройки"), "Press")
    d = wait("the settings dialog again", 20, dialog)
    if d is None:
        return 1
    again = [has(b, Atspi.StateType.CHECKED) for b in walk(d) if b.get_role_name() == "check box"]
    if again != shown:
        fail("stored ticks %s, shown before ОК %s" % (again, shown))
    else:
        print("saw: all %d ticks stored" % len(shown))
    do(find(d, "push button", "ОК"), "Press")
    wait("the dialog closed", 20, lambda: dialog() is None)

    # The keyboard alone: a line, the dialog by its shortcut, a tab, a tick, Enter for "ОК".
    # no window manager here: the window is given the keyboard as a window manager would give it
    xdotool("search", "--name", "Сетевое общение", "windowfocus")
    pump(0.3)
    xdotool("type", "--delay", "30", "keyboard line")
    xdotool("key", "Return")
    if wait("the typed line told as inserted", 30, lambda: any("keyboard line" in t for t in inserted)):
        print("heard: inserted", repr(inserted[-1].strip()))
    xdotool("key", "ctrl+o")
    d = wait("the dialog opened by Ctrl+O", 20, dialog)
    if d is None:
        return 1
    xdotool("search", "--name", "О программе", "windowfocus")
    pump(0.3)
    for _ in range(5):
        xdotool("key", "ctrl+Tab")  # to the last tab, "Параметры"
        pump(0.1)
    allow = find(d, "check box", "Разрешать выключение программы")
    was = has(allow, Atspi.StateType.CHECKED)
    xdotool("key", "Tab")  # from the tab bar into the page, its first box
    pump(0.2)
    if not has(allow, Atspi.StateType.FOCUSED):
        fail("Tab after the tab bar does not reach the first box of the page")
    xdotool("key", "space")
    pump(0.2)
    if has(allow, Atspi.StateType.CHECKED) == was:
        fail("space did not tick the box")
    xdotool("key", "Return")  # "ОК" is the default button
    wait("the dialog closed by Enter", 20, lambda: dialog() is None)
    close = find(main_window, "push button", "Выйти" if not was else "Свернуть")
    if close is None:
        fail("the close button did not follow the setting changed by the keyboard")
    else:
        print("saw: the toolbar's close button now says", repr(close.get_name()))
    listener.deregister("object:text-changed:insert")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
