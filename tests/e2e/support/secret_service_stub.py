#!/usr/bin/python3
"""A Secret Service on the session bus that answers some methods late, as a keyring does while its
unlock or access prompt waits for the user. One collection, items in memory, secrets in the
"plain" session.

  secret_service_stub.py [--hold METHOD,...] [--seconds N] [--item SERVICE ACCOUNT TEXT]
                         [--prompt METHOD,...] [--locked] [--no-collection [ERROR]]
                         [--failing-create-item ERROR]

--hold: the methods named answer only after N seconds. "Prompt" there holds a prompt's answer
  (its Completed signal) for N seconds after Prompt() is called; Prompt() itself returns at once.
--prompt: Unlock and CreateItem answer with a prompt, which does their work when it completes.
--locked: the collection and its items start locked (SearchItems reports them locked; Unlock
  opens them).
--no-collection: no collection at all, as gnome-keyring started before any login keyring: the
  alias "default" reads "/", CreateItem on it fails as gnome-keyring's does (or with the D-Bus
  error named), and CreateCollection answers with a prompt that makes the collection.
--failing-create-item: CreateItem fails with the D-Bus error named, collection or not.

Standard output, one line each: "ready" once the name is ours; "call METHOD" when a call comes;
"stored HEX" when an item's secret is stored (its bytes in hex); "created" when the collection is
made; "dismissed PATH" when a prompt is dismissed. Run with the system's Python: it needs
python3-gi."""

import argparse
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
ALIAS = ROOT + "/aliases/default"
SESSION = ROOT + "/session/s1"
PROMPTS = ROOT + "/prompt/p"
PROMPT_INTERFACE = "org.freedesktop.Secret.Prompt"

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
  <method name="CreateCollection"><arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/><arg type="o" direction="out"/></method>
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
<interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg type="s" direction="in"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
</interface>
</node>"""

NODE = Gio.DBusNodeInfo.new_for_xml(XML)


class Stub:
    def __init__(self, hold, seconds, prompt, locked, missing, failing):
        self.hold = hold
        self.seconds = seconds
        self.prompt = prompt
        self.locked = locked
        self.collection = missing is None
        self.missing = missing  # the error of CreateItem while there is no collection
        self.failing = failing
        self.items = {}  # path -> (attributes, label, secret bytes)
        self.prompts = {}  # path -> (work that gives the answer, timer of a held answer or None)
        self.registered = set()
        self.connection = None

    def say(self, line):
        print(line, flush=True)

    def add_item(self, attributes, label, secret):
        self.say("stored " + secret.hex())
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

    def make_collection(self):
        self.collection = True
        self.register(COLLECTION, "org.freedesktop.Secret.Collection")
        self.say("created")
        return COLLECTION

    def new_prompt(self, work):
        """A prompt whose completion runs `work` for its answer (a GLib.Variant)."""
        path = f"{PROMPTS}{len(self.prompts) + 1}"
        self.prompts[path] = (work, None)
        self.register(path, PROMPT_INTERFACE)
        return path

    def complete(self, path, dismissed):
        work, timer = self.prompts.pop(path, (None, None))
        if work is None:
            return GLib.SOURCE_REMOVE
        if timer is not None and dismissed:
            GLib.source_remove(timer)
        result = GLib.Variant("s", "") if dismissed else work()
        self.connection.emit_signal(None, path, PROMPT_INTERFACE, "Completed",
                                    GLib.Variant("(bv)", (dismissed, result)))
        return GLib.SOURCE_REMOVE

    def unlock(self, objects):
        self.locked = False
        return GLib.Variant("ao", objects)

    def create_item(self, args):
        properties, (_, _, value, _), _ = args
        attributes = dict(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
        label = properties.get("org.freedesktop.Secret.Item.Label", "")
        return self.add_item(attributes, label, bytes(value))

    def answer(self, method, args, path):
        if method == "OpenSession":
            if args[0] != "plain":
                raise NotSupported()
            return GLib.Variant("(vo)", (GLib.Variant("s", ""), SESSION))
        if method == "SearchItems":
            found = [p for p, (attrs, _, _) in self.items.items()
                     if all(attrs.get(k) == v for k, v in args[0].items())]
            return GLib.Variant("(aoao)", ([], found) if self.locked else (found, []))
        if method == "Unlock":
            if "Unlock" in self.prompt:
                return GLib.Variant("(aoo)", ([], self.new_prompt(lambda: self.unlock(args[0]))))
            return GLib.Variant("(aoo)", (self.unlock(args[0]).unpack(), "/"))
        if method == "GetSecrets":
            if self.locked:
                raise Failure("org.freedesktop.Secret.Error.IsLocked", "the items are locked")
            return GLib.Variant("(a{o(oayays)})",
                                ({p: self.secret(p) for p in args[0] if p in self.items},))
        if method == "ReadAlias":
            known = self.collection and args[0] == "default"
            return GLib.Variant("(o)", (COLLECTION if known else "/",))
        if method == "CreateCollection":
            return GLib.Variant("(oo)", ("/", self.new_prompt(
                lambda: GLib.Variant("o", self.make_collection()))))
        if method == "CreateItem":
            if self.failing:
                raise Failure(self.failing, "CreateItem fails here")
            if not self.collection:
                # gnome-keyring's own words, with the alias resolved to the login keyring.
                raise Failure(self.missing, f"Object does not exist at path “{COLLECTION}”")
            if self.locked:
                raise Failure("org.freedesktop.Secret.Error.IsLocked", "the collection is locked")
            if "CreateItem" in self.prompt:
                return GLib.Variant("(oo)", ("/", self.new_prompt(
                    lambda: GLib.Variant("o", self.create_item(args)))))
            return GLib.Variant("(oo)", (self.create_item(args), "/"))
        if method == "GetSecret":
            return GLib.Variant("((oayays))", (self.secret(path),))
        if method == "Prompt":
            if path not in self.prompts:
                raise Failure("org.freedesktop.Secret.Error.NoSuchObject", "no such prompt")
            if "Prompt" in self.hold:
                work, _ = self.prompts[path]
                timer = GLib.timeout_add_seconds(self.seconds, self.complete, path, False)
                self.prompts[path] = (work, timer)
            else:
                GLib.idle_add(self.complete, path, False)
            return None
        if method == "Dismiss":
            self.say("dismissed " + path)
            GLib.idle_add(self.complete, path, True)
            return None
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
            except Failure as failure:
                invocation.return_dbus_error(failure.name, failure.text)
            return GLib.SOURCE_REMOVE

        # A held Prompt holds its answer, not its return.
        if method in self.hold and method != "Prompt":
            GLib.timeout_add_seconds(self.seconds, reply)
        else:
            reply()

    def on_property(self, connection, sender, path, interface, name):
        if interface == "org.freedesktop.Secret.Service":
            return GLib.Variant("ao", [COLLECTION] if self.collection else [])
        if interface == "org.freedesktop.Secret.Collection":
            values = {"Items": GLib.Variant("ao", list(self.items)),
                      "Label": GLib.Variant("s", "Login"),
                      "Locked": GLib.Variant("b", self.locked)}
            return values[name]
        attributes, label, _ = self.items[path]
        values = {"Attributes": GLib.Variant("a{ss}", attributes),
                  "Label": GLib.Variant("s", label), "Locked": GLib.Variant("b", self.locked)}
        return values[name]

    def on_bus(self, connection, name):
        self.connection = connection
        self.register(ROOT, "org.freedesktop.Secret.Service")
        # The alias answers from the start (gnome-keyring's does too); the collection's own path
        # exists once the collection does.
        self.register(ALIAS, "org.freedesktop.Secret.Collection")
        if self.collection:
            self.register(COLLECTION, "org.freedesktop.Secret.Collection")
        self.register(SESSION, "org.freedesktop.Secret.Session")
        for path in self.items:
            self.register(path, "org.freedesktop.Secret.Item")


class NotSupported(Exception):
    pass


class Failure(Exception):
    def __init__(self, name, text):
        super().__init__(text)
        self.name = name
        self.text = text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hold", default="")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--item", nargs=3, metavar=("SERVICE", "ACCOUNT", "TEXT"))
    parser.add_argument("--prompt", default="")
    parser.add_argument("--locked", action="store_true")
    parser.add_argument("--no-collection", nargs="?",
                        const="org.freedesktop.DBus.Error.UnknownMethod")
    parser.add_argument("--failing-create-item")
    options = parser.parse_args()
    names = lambda text: {m for m in text.split(",") if m}  # noqa: E731
    stub = Stub(names(options.hold), options.seconds, names(options.prompt), options.locked,
                options.no_collection, options.failing_create_item)
    if options.item:
        service, account, text = options.item
        stub.items[f"{COLLECTION}/1"] = ({"service": service, "account": account}, "stub",
                                         text.encode())
    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     stub.on_bus, lambda *_: stub.say("ready"),
                     lambda *_: (print("the name is taken", file=sys.stderr), loop.quit()))
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
