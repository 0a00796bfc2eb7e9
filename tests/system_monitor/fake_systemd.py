#!/usr/bin/python3
"""A fake systemd manager on the bus of DBUS_SYSTEM_BUS_ADDRESS: ListUnits and ListUnitFiles
over a fixed set of units, for the system monitor's service listing. Writes "ready" to the
file given as its one argument once it owns the name."""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="ListUnits"><arg type="a(ssssssouso)" direction="out"/></method>
    <method name="ListUnitFiles"><arg type="a(ss)" direction="out"/></method>
  </interface>
</node>
"""

# name, description, load state, active state, sub state
UNITS = [
    ("alpha.service", "Alpha Daemon", "loaded", "active", "running"),
    ("beta-db.service", "Beta Database", "loaded", "inactive", "dead"),
    ("gamma.service", "Gamma Starter", "loaded", "activating", "start"),
    ("run-u7.service", "Transient Job", "loaded", "deactivating", "stop"),
    ("alpha.socket", "Alpha Socket", "loaded", "active", "listening"),
]
# path, state
FILES = [
    ("/lib/systemd/system/alpha.service", "enabled"),
    ("/lib/systemd/system/beta-db.service", "disabled"),
    ("/lib/systemd/system/gamma.service", "static"),
    ("/etc/systemd/system/masked.service", "masked"),
    ("/lib/systemd/system/getty@.service", "enabled"),
    ("/lib/systemd/system/alpha.socket", "enabled"),
]


def unit_path(name):
    return "/org/freedesktop/systemd1/unit/" + "".join(
        c if c.isalnum() else "_%02x" % ord(c) for c in name)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "ListUnits":
        rows = [(n, d, l, a, s, "", unit_path(n), 0, "", "/") for n, d, l, a, s in UNITS]
        invocation.return_value(GLib.Variant("(a(ssssssouso))", (rows,)))
    elif method == "ListUnitFiles":
        invocation.return_value(GLib.Variant("(a(ss))", (FILES,)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def on_bus(conn, name):
        conn.register_object("/org/freedesktop/systemd1", node.interfaces[0], on_call, None, None)

    def on_name(conn, name):
        with open(sys.argv[1], "w") as f:
            f.write("ready\n")

    def on_lost(conn, name):
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SYSTEM, "org.freedesktop.systemd1",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
