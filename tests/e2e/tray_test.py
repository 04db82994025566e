#!/usr/bin/env python3
"""The tray component against a tray host on a private session bus, as a desktop panel sees it.

Run inside a private desktop session: tray_test.py <tray_host> <tray_probe>
"""

import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

HOST = PROBE = None
TIMEOUT = 30  # seconds; generous for a loaded machine

# The menu top to bottom: (id, label, enabled at start, label length in bytes); None a separator.
MENU = [
    ("open", "\u041e\u0442\u043a\u0440\u044b\u0442\u044c \u0434\u043e\u0441\u043a\u0443", True, 25),
    None,
    ("f25", "\U0001F345 \u0424\u043e\u043a\u0443\u0441 25 \u043c\u0438\u043d\u0443\u0442", True, 29),
    ("f45", "\U0001F345 \u0424\u043e\u043a\u0443\u0441 45 \u043c\u0438\u043d\u0443\u0442", True, 29),
    ("f90", "\U0001F345 \u0424\u043e\u043a\u0443\u0441 90 \u043c\u0438\u043d\u0443\u0442", True, 29),
    ("fstop", "\u23f9 \u041e\u0441\u0442\u0430\u043d\u043e\u0432\u0438\u0442\u044c "
              "\u0442\u0430\u0439\u043c\u0435\u0440", False, 37),
    None,
    ("nhide", "\U0001F648 \u0421\u043a\u0440\u044b\u0442\u044c \u0443\u0432\u0435\u0434\u043e"
              "\u043c\u043b\u0435\u043d\u0438\u044f \u0441\u0435\u0439\u0447\u0430\u0441", True, 53),
    ("ntoggle", "\U0001F514 \u0423\u0432\u0435\u0434\u043e\u043c\u043b\u0435\u043d\u0438\u044f: "
                "\u0432\u043a\u043b / \u0432\u044b\u043a\u043b", True, 46),
    ("relink", "\u0421\u043c\u0435\u043d\u0438\u0442\u044c \u0441\u0441\u044b\u043b\u043a\u0443 "
               "\u0434\u043e\u0441\u043a\u0438\u2026", True, 41),
    ("quit", "\u0412\u044b\u0439\u0442\u0438 \u0438\u0437 \u0422\u0443\u0432\u0438\u0440 "
             "\u041e\u0421", True, 31),
]
LABEL = {entry[0]: entry[1] for entry in MENU if entry}


class Lines:
    """JSON lines of a child's standard output, read on a thread of their own."""

    def __init__(self, proc, name):
        self.proc, self.name, self.queue, self.seen = proc, name, queue.Queue(), []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                self.queue.put(json.loads(raw))
            except ValueError:
                self.queue.put({"unparsed": raw})
        self.queue.put(None)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.queue.get(timeout=max(left, 0.01))
            except queue.Empty:
                line = False
            if line is None or line is False:
                raise AssertionError(f"{self.name}: no {what}; saw {self.seen}")
            self.seen.append(line)
            if predicate(line):
                return line

    def event(self, name):
        return self.wait_for(lambda l: l.get("event") == name, f'"{name}" line')


class TrayTest(unittest.TestCase):
    probe_args = []

    def setUp(self):
        self.host_proc = self.start([HOST])
        self.host = Lines(self.host_proc, "host")
        self.host.event("ready")
        self.probe_proc = self.start([PROBE] + self.probe_args)
        self.probe = Lines(self.probe_proc, "probe")
        self.probe.wait_for(lambda l: l.get("ready"), "ready line")
        self.item = self.host.event("item")
        self.layout = self.host.event("layout")

    def start(self, argv):
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                encoding="utf-8")
        self.addCleanup(self.stop, proc)
        return proc

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        for stream in (proc.stdin, proc.stdout):
            stream.close()

    def send(self, command):
        self.host_proc.stdin.write(command + "\n")
        self.host_proc.stdin.flush()

    def click(self, label, command="click"):
        self.send(f"{command} {label}")
        return self.host.wait_for(lambda l: l.get("event") in ("clicked", "error"), "click reply")

    def clicked_id(self):
        return self.probe.wait_for(lambda l: "clicked" in l, "click")["clicked"]


class Registration(TrayTest):
    def test_item_registers_with_its_menu_and_picture(self):
        self.assertEqual(self.item["Id"], "tuvir-os")
        self.assertEqual(self.item["Status"], "Active")
        self.assertEqual(self.item["Title"], "", "no title beside the icon")
        self.assertTrue(self.item["Menu"])
        # The picture reaches the host as a 32 x 32 PNG file in a private folder.
        self.assertIsNotNone(self.item["icon_file"], self.item)
        self.assertEqual((self.item["icon_width"], self.item["icon_height"]), (32, 32))
        folder = os.path.dirname(self.item["icon_file"])
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertTrue(folder.startswith(os.environ["XDG_RUNTIME_DIR"] + "/"), folder)

    def test_layout_is_the_eleven_entries_in_order(self):
        items = self.layout["items"]
        self.assertEqual(len(items), len(MENU), items)
        for position, (want, got) in enumerate(zip(MENU, items), start=1):
            with self.subTest(position=position):
                self.assertTrue(got["visible"])
                self.assertEqual(got["shortcut"], [])
                if want is None:
                    self.assertEqual(got["type"], "separator")
                    continue
                _, label, enabled, size = want
                self.assertEqual(got["type"], "standard")
                self.assertEqual(got["label"], label)
                self.assertEqual(len(got["label"].encode("utf-8")), size)
                self.assertEqual(got["enabled"], enabled)
        self.assertEqual([i for i, e in enumerate(items, 1) if e["type"] == "separator"], [2, 7])

    def test_left_click_opens_the_menu(self):
        self.send("activate")
        reply = self.host.event("activate")
        self.assertTrue(reply["menu_opened"], reply)
        self.assertEqual(len(self.host.event("layout")["items"]), len(MENU))


class Clicks(TrayTest):
    def test_each_click_reaches_the_handler_with_the_item_id(self):
        for item_id in ("open", "f90", "nhide", "ntoggle", "relink", "quit"):
            with self.subTest(item_id=item_id):
                self.assertEqual(self.click(LABEL[item_id])["event"], "clicked")
                self.assertEqual(self.clicked_id(), item_id)

    def test_enabling_an_item_shows_in_the_next_layout(self):
        self.click(LABEL["f25"])
        self.assertEqual(self.clicked_id(), "f25")
        self.host.event("layout-updated")
        self.send("layout")
        items = self.host.event("layout")["items"]
        stop = next(e for e in items if e.get("label") == LABEL["fstop"])
        self.assertTrue(stop["enabled"])
        self.assertEqual(self.click(LABEL["fstop"])["event"], "clicked")
        self.assertEqual(self.clicked_id(), "fstop")

    def test_a_greyed_item_ignores_a_click(self):
        self.assertEqual(self.click(LABEL["fstop"])["event"], "error")
        self.assertEqual(self.click(LABEL["fstop"], "force-click")["event"], "clicked")
        # Clicks arrive in order: the next one seen must be the later click.
        self.click(LABEL["open"])
        self.assertEqual(self.clicked_id(), "open")


class LatePanel(TrayTest):
    def setUp(self):
        pass

    def test_a_panel_that_starts_later_gets_the_item(self):
        # The tray is built while no watcher is on the bus, as when the panel starts last.
        self.probe_proc = self.start([PROBE])
        self.probe = Lines(self.probe_proc, "probe")
        self.probe.wait_for(lambda l: l.get("ready"), "ready line")
        self.host_proc = self.start([HOST])
        self.host = Lines(self.host_proc, "host")
        self.host.event("ready")
        self.assertEqual(self.host.event("item")["Id"], "tuvir-os")
        self.assertEqual(len(self.host.event("layout")["items"]), len(MENU))
        self.click(LABEL["quit"])
        self.assertEqual(self.clicked_id(), "quit")


class PlainLabels(TrayTest):
    probe_args = ["--label-with-underscore"]

    def test_an_underscore_is_not_a_mnemonic(self):
        # On the bus "__" stands for one literal "_"; a single "_" would mark an access key.
        last = self.layout["items"][-1]
        self.assertEqual(last["label"], "a__b")
        self.assertEqual(self.click("a__b")["event"], "clicked")
        self.assertEqual(self.clicked_id(), "underscore")


if __name__ == "__main__":
    HOST, PROBE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
