# A stand-in for the desktop's notification service (org.freedesktop.Notifications), as GNOME, KDE
# or XFCE run one: it logs each notice it is given, one line each, and answers with its number;
# its own method ClickNotice(id) does what a click on the notice does (the signal ActionInvoked
# with "default"). The last notice is also kept as JSON for the screenshot of a notice.
# Usage: notification_service.py LOG [LAST_JSON]
import json
import sys
from gi.repository import Gio, GLib

XML = """
<node><interface name="org.freedesktop.Notifications">
 <method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
 </method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  <arg type="s" direction="out"/>
 </method>
 <method name="ClickNotice"><arg type="u" direction="in"/></method>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""
log = open(sys.argv[1], "w", buffering=1)
last_json = sys.argv[2] if len(sys.argv) > 2 else None
next_id = [0]


def call(conn, sender, path, iface, method, params, inv):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        if replaces == 0:
            next_id[0] += 1
            nid = next_id[0]
        else:
            nid = replaces
        log.write("notify id=%d replaces=%d summary=%s body=%s actions=%s\n"
                  % (nid, replaces, summary, body, ",".join(actions)))
        if last_json:
            with open(last_json, "w", encoding="utf-8") as f:
                json.dump({"app": app, "summary": summary, "body": body, "actions": actions}, f,
                          ensure_ascii=False)
        inv.return_value(GLib.Variant("(u)", (nid,)))
        return
    if method == "ClickNotice":
        (nid,) = params.unpack()
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "ActionInvoked", GLib.Variant("(us)", (nid, "default")))
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
        log.write("clicked %d\n" % nid)
        inv.return_value(None)
        return
    if method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        return
    if method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("stand-in", "chatwick tests", "1", "1.2")))
        return
    inv.return_value(None)


def acquired(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], call, None, None)
    log.write("service up\n")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", 0, acquired, None, None)
GLib.MainLoop().run()
