#!/usr/bin/python3
# The desktop around the program under test: a notification server on the
# session bus, a listener for taskbar-entry updates, and a plain window that
# can take the keyboard focus away. Writes one JSON line per event to stdout;
# reads "invoke <id>" (click a notification's default action) from stdin.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

IFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
next_id = [0]


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, _replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
        next_id[0] += 1
        emit({"notify": {"id": next_id[0], "app": app, "summary": summary, "body": body, "actions": actions,
                         "desktopEntry": hints.get("desktop-entry")}})
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("e2e", "corvane-tests", "1", "1.2")))


def on_launcher(conn, sender, path, iface, signal, params):
    uri, props = params.unpack()
    emit({"launcher": {"uri": uri, **props}})


def on_line(source, _cond):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    parts = line.split()
    if len(parts) == 2 and parts[0] == "invoke":
        nid = int(parts[1])
        bus.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (nid, "default")))
        bus.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
    return True


node = Gio.DBusNodeInfo.new_for_xml(IFACE)
bus.register_object(PATH, node.interfaces[0], on_call, None, None)
bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None, Gio.DBusSignalFlags.NONE,
                     on_launcher)

window = Gtk.Window(title="focus-thief")
window.set_default_size(200, 100)
window.move(1300, 800)
window.show_all()


def on_name(*_):
    emit({"ready": True})


Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, on_name, None)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
Gtk.main()
