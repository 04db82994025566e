#!/usr/bin/python3
"""A Secret Service on the session bus that answers some methods late, as a keyring does while its
unlock or access prompt waits for the user. One collection, items in memory, secrets in the
"plain" session.

  secret_service_stub.py [--hold METHOD,...] [--seconds N] [--item SERVICE ACCOUNT TEXT]

Standard output, one line each: "ready" once the name is ours; "call METHOD" when a call comes;
"stored HEX" when CreateItem stores a secret (its bytes in hex). Run with the system's Python: it
needs python3-gi."""

import argparse
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
ALIAS = ROOT + "/aliases/default"
SESSION = ROOT + "/session/s1"

XML = """<node>
<interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/>
    <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/>
    <arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
    <arg type="a{o(oayays)}" direction="out"/></method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
    <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/>
  </method>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Item">
  <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/>
  </method>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
</interface>
</node>"""

NODE = Gio.DBusNodeInfo.new_for_xml(XML)


class Stub:
    def __init__(self, hold, seconds):
        self.hold = hold
        self.seconds = seconds
        self.items = {}  # path -> (attributes, label, secret bytes)
        self.registered = set()
        self.connection = None

    def say(self, line):
        print(line, flush=True)

    def add_item(self, attributes, label, secret):
        for path, (known, _, _) in self.items.items():
            if known == attributes:
                self.items[path] = (attributes, label, secret)
                return path
        path = f"{COLLECTION}/{len(self.items) + 1}"
        self.items[path] = (attributes, label, secret)
        self.register(path, "org.freedesktop.Secret.Item")
        return path

    def register(self, path, interface):
        if self.connection is None or (path, interface) in self.registered:
            return
        self.registered.add((path, interface))
        self.connection.register_object(
            path, NODE.lookup_interface(interface), self.on_call, self.on_property, None)

    def secret(self, path):
        return (SESSION, b"", self.items[path][2], "text/plain")

    def answer(self, method, args, path):
        if method == "OpenSession":
            if args[0] != "plain":
                raise NotSupported()
            return GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION))
        if method == "SearchItems":
            found = [p for p, (attrs, _, _) in self.items.items()
                     if all(attrs.get(k) == v for k, v in args[0].items())]
            return GLib.Variant("(aoao)", (found, []))
        if method == "Unlock":
            return GLib.Variant("(aoo)", (args[0], "/"))
        if method == "GetSecrets":
            return GLib.Variant("(a{o(oayays)})",
                                ({p: self.secret(p) for p in args[0] if p in self.items},))
        if method == "ReadAlias":
            return GLib.Variant("(o)", (COLLECTION if args[0] == "default" else "/",))
        if method == "CreateItem":
            properties, (_, _, value, _), _ = args
            attributes = dict(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
            label = properties.get("org.freedesktop.Secret.Item.Label", "")
            item = self.add_item(attributes, label, bytes(value))
            self.say("stored " + bytes(value).hex())
            return GLib.Variant("(oo)", (item, "/"))
        if method == "GetSecret":
            return GLib.Variant("((oayays))", (self.secret(path),))
        if method == "Close":
            return None
        raise NotSupported()

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        self.say("call " + method)

        def reply():
            try:
                invocation.return_value(self.answer(method, parameters.unpack(), path))
            except NotSupported:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported",
                                             f"{method} is not supported here")
            return GLib.SOURCE_REMOVE

        if method in self.hold:
            GLib.timeout_add_seconds(self.seconds, reply)
        else:
            reply()

    def on_property(self, connection, sender, path, interface, name):
        if interface == "org.freedesktop.Secret.Service":
            return GLib.Variant("ao", [COLLECTION])
        if interface == "org.freedesktop.Secret.Collection":
            values = {"Items": GLib.Variant("ao", list(self.items)),
                      "Label": GLib.Variant("s", "Login"), "Locked": GLib.Variant("b", False)}
            return values[name]
        attributes, label, _ = self.items[path]
        values = {"Attributes": GLib.Variant("a{ss}", attributes),
                  "Label": GLib.Variant("s", label), "Locked": GLib.Variant("b", False)}
        return values[name]

    def on_bus(self, connection, name):
        self.connection = connection
        self.register(ROOT, "org.freedesktop.Secret.Service")
        for path in (COLLECTION, ALIAS):
            self.register(path, "org.freedesktop.Secret.Collection")
        self.register(SESSION, "org.freedesktop.Secret.Session")
        for path in self.items:
            self.register(path, "org.freedesktop.Secret.Item")


class NotSupported(Exception):
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hold", default="")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--item", nargs=3, metavar=("SERVICE", "ACCOUNT", "TEXT"))
    options = parser.parse_args()
    stub = Stub({m for m in options.hold.split(",") if m}, options.seconds)
    if options.item:
        service, account, text = options.item
        stub.add_item({"service": service, "account": account}, "stub", text.encode())
    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     stub.on_bus, lambda *_: stub.say("ready"),
                     lambda *_: (print("the name is taken", file=sys.stderr), loop.quit()))
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
