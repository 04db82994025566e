#!/usr/bin/env python3
"""The GTK shell backend against a real X server: windows, the registry, the user's close, the
exit request, the navigation filter and web processes. Runs the shell probe given as argv[1]."""

import http.server
import json
import os
import queue
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402
from e2e import wait_for  # noqa: E402

PROBE = None
WAIT = 30  # seconds; generous for a loaded CI machine


def wait_until(predicate, what, timeout=WAIT):
    return wait_for(predicate, timeout=timeout, interval=0.05, what=what)


class Probe:
    """One shell probe process: commands in, JSON lines out."""

    def __init__(self, *args, stderr=subprocess.DEVNULL):
        self.proc = subprocess.Popen([PROBE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr, text=True)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_event("ready")

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(json.loads(line))

    def events(self, kind=None, **fields):
        with self.lock:
            return [l for l in self.lines if l.get("event") and (kind is None or l["event"] == kind)
                    and all(l.get(k) == v for k, v in fields.items())]

    def wait_event(self, kind, **fields):
        return wait_until(lambda: self.events(kind, **fields), f"event {kind} {fields}")[-1]

    def send(self, cmd, **fields):
        with self.lock:
            before = sum(1 for l in self.lines if "reply" in l)
        self.proc.stdin.write(json.dumps({"cmd": cmd, **fields}) + "\n")
        self.proc.stdin.flush()

        def reply():
            with self.lock:
                replies = [l for l in self.lines if "reply" in l]
            return replies[before] if len(replies) > before else None

        return wait_until(reply, f"reply to {cmd}")

    def send_last(self, cmd, **fields):
        """For a command after which the process ends: its reply may never come."""
        self.proc.stdin.write(json.dumps({"cmd": cmd, **fields}) + "\n")
        self.proc.stdin.flush()

    def eval(self, label, js):
        count = len(self.events("script", label=label))
        self.send("eval", label=label, js=js)
        wait_until(lambda: len(self.events("script", label=label)) > count, "script result")
        return self.events("script", label=label)[-1].get("value")

    def call(self, label, body):
        """Runs `body` as an async function in the page; gives what it returned, as text."""
        count = len(self.events("script", label=label))
        self.send("call", label=label, js=body)
        wait_until(lambda: len(self.events("script", label=label)) > count, "call result")
        event = self.events("script", label=label)[-1]
        assert "value" in event, event
        return event["value"]

    def invoke(self, label, command, args="{}"):
        """The page's window.tuvirShell.invoke: ("ok", value) or ("rejected", reason)."""
        outcome = json.loads(self.call(label, f"""
            try {{
              return JSON.stringify(["ok", await window.tuvirShell.invoke({json.dumps(command)}, {args})]);
            }} catch (e) {{
              return JSON.stringify(["rejected", e]);
            }}"""))
        return tuple(outcome)

    def build_loaded(self, **options):
        """Builds a window and waits until its page has loaded; gives its X window id."""
        count = len(self.events("loaded", label=options["label"]))
        reply = self.send("build", **options)
        assert reply["ok"], reply
        wait_until(lambda: len(self.events("loaded", label=options["label"])) > count, "load")
        return self.send("facts", label=options["label"])["facts"].get("xid")

    def web_processes(self):
        """The web processes under the probe (in WebKit's sandbox, below its bwrap processes)."""
        parents, names = {}, {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            names[int(pid)] = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(pid)] = int(stat[stat.rindex(")") + 2:].split()[1])

        def under_probe(pid):
            while pid > 1:
                pid = parents.get(pid, 0)
                if pid == self.proc.pid:
                    return True
            return False
        return sum(1 for pid, name in names.items()
                   if name.startswith("WebKitWebProces") and under_probe(pid))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(WAIT)
        self.proc.stdin.close()
        self.proc.stdout.close()


geometry = e2e.geometry
send_close_request = e2e.request_close


def xprop(xid, prop):
    return subprocess.run(["xprop", "-id", str(xid), prop], capture_output=True, text=True).stdout


class Site:
    """A plain-HTTP server on 127.0.0.1 that records the paths asked for."""

    def __init__(self, pages):
        self.paths = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.paths.append(self.path)
                body = pages.get(self.path.split("?")[0], "<!DOCTYPE html><title>x</title>ok")
                body = body.replace("PORT_A", str(Site.port_a)).replace("PORT_B", str(Site.port_b))
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


# Pages of server A. Each link or button covers the whole page, so a click anywhere hits it.
BIG = "style='position:fixed;inset:0;display:block;margin:0'"
PAGES_A = {
    "/link": f"<!DOCTYPE html><title>link</title><a id=a {BIG} href='http://localhost:PORT_B/target'>go</a>",
    "/frames": "<!DOCTYPE html><title>frames</title>"
               "<iframe src='http://127.0.0.1:PORT_A/inner-ok'></iframe>"
               "<iframe src='http://127.0.0.1:PORT_B/inner-refused'></iframe>",
    "/popup": f"<!DOCTYPE html><title>popup</title><button {BIG} "
              "onclick=\"document.title='clicked';window.open('http://127.0.0.1:PORT_A/opened')\">open</button>",
    "/blank": f"<!DOCTYPE html><title>blank</title><a {BIG} target=_blank "
              "onclick=\"document.title='clicked'\" "
              "href='http://127.0.0.1:PORT_A/blank-target'>go</a>",
}


class WindowsTest(unittest.TestCase):
    def setUp(self):
        self.probe = Probe()

    def tearDown(self):
        self.probe.close()

    def test_local_page_comes_from_the_store_with_the_global_script(self):
        self.probe.build_loaded(label="a", local="index.html")
        self.assertEqual(self.probe.events("loaded", label="a")[-1]["uri"], "tuvir://localhost")
        self.assertEqual(self.probe.eval("a", "document.title"), "Тувир ОС — вход")
        self.assertEqual(self.probe.eval("a", "typeof window.tuvirProbe"), "string")
        # A page's own fetch sees the type beside the cross-origin header.
        self.assertEqual(self.probe.call("a", """
            const r = await fetch("tuvir://localhost/sticky.html");
            return [r.headers.get("content-type"), r.headers.get("access-control-allow-origin")];"""),
                         "text/html,tuvir://localhost")
        self.probe.build_loaded(label="s", local="sticky.html?type=note&text=%D0%B0")
        self.assertEqual(self.probe.eval("s", "location.pathname + location.search"),
                         "/sticky.html?type=note&text=%D0%B0")

    def test_geometry_stacking_and_decorations(self):
        cases = [
            # label, options, expected (x, y, width, height)
            ("placed", dict(x=100, y=120, w=300, h=200), (100, 120, 300, 200)),
            ("centred", dict(center=True, w=400, h=200), ((1920 - 400) // 2, (1080 - 200) // 2,
                                                         400, 200)),
            ("fixed", dict(x=10, y=20, w=250, h=150, resizable=False), (10, 20, 250, 150)),
        ]
        for label, options, expected in cases:
            with self.subTest(label):
                xid = self.probe.build_loaded(label=label, **options)
                wait_until(lambda: geometry(xid) == expected, f"{label} at {expected}", timeout=10)
        plain = self.probe.send("facts", label="placed")["facts"]["xid"]
        self.assertNotIn("_NET_WM_STATE_ABOVE", xprop(plain, "_NET_WM_STATE"))

        xid = self.probe.build_loaded(label="widget", x=5, y=5, w=120, h=80, above=True,
                                      decorations=False)
        self.assertIn("_NET_WM_STATE_ABOVE", xprop(xid, "_NET_WM_STATE"))
        # Motif hints: flags with MWM_HINTS_DECORATIONS (2) set, decorations 0.
        hints = re.findall(r"0x[0-9a-f]+|\d+", xprop(xid, "_MOTIF_WM_HINTS").split("=")[-1])
        self.assertTrue(int(hints[0], 0) & 2 and int(hints[2], 0) == 0, hints)

    def test_focus_on_build(self):
        # Xvfb has no window manager to hand out the focus: check what a window manager is told.
        # A user time of 0 asks it not to activate the window when mapped.
        user_time = lambda xid: xprop(xid, "_NET_WM_USER_TIME").split("=")[-1].strip()
        first = self.probe.build_loaded(label="first", x=0, y=0, w=200, h=100)
        quiet = self.probe.build_loaded(label="quiet", x=300, y=0, w=200, h=100, focus=False)
        self.assertNotEqual(user_time(first), "0")
        self.assertEqual(user_time(quiet), "0")

    def test_registry_lookup_list_and_close(self):
        self.probe.build_loaded(label="keep")
        self.probe.build_loaded(label="one")
        self.assertFalse(self.probe.send("build", label="one")["ok"])
        self.assertTrue(self.probe.send("find", label="one")["found"])
        self.assertEqual(self.probe.send("list")["labels"], ["keep", "one"])
        self.assertTrue(self.probe.send("close", label="one")["ok"])
        # Complete when close returns: the label is free at once.
        self.assertFalse(self.probe.send("find", label="one")["found"])
        self.assertTrue(self.probe.send("build", label="one")["ok"])
        self.assertTrue(self.probe.send("build", label="a")["ok"])
        # In the order they were built (the stickers' eviction sorts them itself).
        self.assertEqual(self.probe.send("list")["labels"], ["keep", "one", "a"])
        self.assertFalse(self.probe.events("close_requested"))
        self.assertFalse(self.probe.events("exit_requested"))

    def test_user_close_with_and_without_prevent(self):
        self.probe.build_loaded(label="keep")
        for prevent in (True, False):
            with self.subTest(prevent=prevent):
                label = f"closing-{prevent}"
                xid = self.probe.build_loaded(label=label, prevent_close=prevent)
                send_close_request(xid)
                self.probe.wait_event("close_requested", label=label)
                if prevent:
                    time.sleep(0.5)  # give a wrong close the chance to happen
                    self.assertTrue(self.probe.send("find", label=label)["found"])
                    self.assertFalse(self.probe.events("destroyed", label=label))
                else:
                    self.probe.wait_event("destroyed", label=label)
                    self.assertFalse(self.probe.send("find", label=label)["found"])


# The shape of a sticker: a window that is kept for the next one when it closes.
STICKER = dict(w=348, h=104, resizable=False, decorations=False, above=True, focus=False, x=40,
               y=40)


class BridgeTest(unittest.TestCase):
    """The script bridge of local pages: the probe's handler knows the page command "echo"."""

    def setUp(self):
        self.probe = Probe(stderr=subprocess.PIPE)
        self.stderr = []  # (monotonic time read, line)
        self.stderr_lock = threading.Lock()

        def read():
            for line in self.probe.proc.stderr:
                with self.stderr_lock:
                    self.stderr.append((time.monotonic(), line.rstrip("\n")))

        threading.Thread(target=read, daemon=True).start()

    def tearDown(self):
        self.probe.close()
        self.probe.proc.stderr.close()

    def stderr_lines(self, timed=False):
        with self.stderr_lock:
            return list(self.stderr) if timed else [line for _, line in self.stderr]

    def test_page_commands_reach_the_handler_or_are_not_found(self):
        self.probe.build_loaded(label="setup", local="index.html")
        self.assertEqual(self.probe.eval("setup", "typeof window.tuvirShell.invoke"), "function")
        self.assertEqual(self.probe.eval("setup", "typeof window.tuvirProbe"), "string")
        status, value = self.probe.invoke("setup", "echo", '{"link": "https://h/b?u&sig", "n": 2}')
        self.assertEqual(status, "ok")
        self.assertEqual(value["args"], {"link": "https://h/b?u&sig", "n": 2})
        self.assertEqual(value["window"], "setup")
        cases = [("x", "Command x not found"),
                 ("Save_board_link", "Command Save_board_link not found"),
                 ("echo ", "Command echo  not found"),
                 # Granted to local pages, but not one of the shell's built-ins.
                 ("plugin:menu|new", "Command plugin:menu|new not found"),
                 ("plugin:window|minimize", "Command plugin:window|minimize not allowed by ACL")]
        for command, reason in cases:
            with self.subTest(command):
                self.assertEqual(self.probe.invoke("setup", command), ("rejected", reason))
        self.assertEqual([e["command"] for e in self.probe.events("invoked")],
                         ["echo", "x", "Save_board_link", "echo "])

    def test_bytes_travel_as_bytes(self):
        self.probe.build_loaded(label="pomodoro", local="pomodoro.html?m=25")
        for args in ("new Uint8Array([0, 1, 254, 255])", "new Uint8Array([9, 0, 1, 254, 255]).subarray(1)",
                     "new Uint8Array([0, 1, 254, 255]).buffer"):
            with self.subTest(args):
                status, value = self.probe.invoke("pomodoro", "echo", args)
                self.assertEqual(status, "ok")
                self.assertEqual(value["bytes"], [0, 1, 254, 255])
                self.assertNotIn("args", value)

    def test_built_ins_on_the_callers_own_window(self):
        self.probe.build_loaded(label="sticky-1f", local="sticky.html?type=note&text=a")
        self.probe.build_loaded(label="pomodoro", local="pomodoro.html?m=25")
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:window|title"), ("ok", "pomodoro"))
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:app|version"), ("ok", "0.1.0"))
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:app|name"), ("ok", "Тувир ОС"))
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:window|hide"), ("ok", None))
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:window|is_visible"), ("ok", False))
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:window|show"), ("ok", None))
        self.assertEqual(self.probe.invoke("pomodoro", "plugin:window|is_visible"), ("ok", True))
        self.assertEqual(self.probe.invoke("sticky-1f", "plugin:window|title"), ("ok", "sticky-1f"))
        self.probe.send("call", label="sticky-1f", js="return await window.tuvirShell.closeWindow();")
        self.probe.wait_event("destroyed", label="sticky-1f")
        self.assertEqual(self.probe.send("list")["labels"], ["pomodoro"])
        # The page's close is a close request like the window manager's: unprevented, it closes.
        self.assertTrue(self.probe.events("close_requested", label="sticky-1f"))

    def test_a_closed_window_without_focus_is_taken_up_by_the_next_one(self):
        # Stickers come and go by the hundred: the next one of the same shape reuses the view.
        self.probe.send("prevent_exit", on=True)
        shape = dict(w=348, h=104, resizable=False, decorations=False, above=True, focus=False,
                     x=40, y=40)
        self.probe.build_loaded(label="sticky-a", local="sticky.html?type=note&text=a", **shape)
        self.assertTrue(self.probe.send("close", label="sticky-a")["ok"])
        self.probe.wait_event("destroyed", label="sticky-a")
        self.probe.build_loaded(label="sticky-b", local="sticky.html?type=pomodoro&text=b",
                                **dict(shape, y=300))
        self.assertEqual(self.probe.send("list")["labels"], ["sticky-b"])
        self.assertEqual(self.probe.call("sticky-b", "return location.search"),
                         "?type=pomodoro&text=b")
        self.assertEqual(self.probe.invoke("sticky-b", "plugin:window|title"), ("ok", "sticky-b"))
        self.probe.send("call", label="sticky-b", js="return await window.tuvirShell.closeWindow();")
        self.probe.wait_event("destroyed", label="sticky-b")
        self.assertEqual(self.probe.send("list")["labels"], [])

    def test_a_kept_window_answers_only_the_page_it_shows(self):
        # A page goes on sending until the next one replaces it: each sticker fires a burst of
        # calls and its own close, and its window is taken up by the next sticker at once. None
        # of those calls may reach the next page, nor close its window.
        self.probe.send("prevent_exit", on=True)
        burst = ("for (let i = 0; i < 3000; i++) window.tuvirShell.invoke('echo', {page: '%s', i})"
                 ".catch(() => {}); window.tuvirShell.closeWindow().catch(() => {}); 'sent'")
        labels = ["sticky-a", "sticky-b", "sticky-c", "sticky-d"]
        self.probe.build_loaded(label=labels[0], local="sticky.html?type=note&text=a", **STICKER)
        for before, after in zip(labels, labels[1:]):
            self.probe.send("eval", label=before, js=burst % before)
            self.probe.send("close", label=before)
            self.probe.build_loaded(label=after, local=f"sticky.html?type=note&text={after}",
                                    **STICKER)
            self.assertEqual(self.probe.send("list")["labels"], [after])
        time.sleep(0.5)  # room for a straggler
        self.assertEqual(self.probe.send("list")["labels"], ["sticky-d"])
        self.assertFalse(self.probe.events("destroyed", label="sticky-d"))
        strays = [e for e in self.probe.events("invoked", command="echo")
                  if e["args"]["page"] != e["window"]]
        self.assertEqual(strays[:3], [])
        self.assertEqual(self.probe.invoke("sticky-d", "echo", "{page: 'sticky-d'}")[1]["window"],
                         "sticky-d")

    def test_calls_answered_or_dropped_by_a_worker_touch_webkit_on_the_main_thread(self):
        # A debug build stops at WebKit touched off the main thread: a probe that lives on and
        # says nothing shows that the answer, and the release of a call that a worker held last,
        # happened there.
        self.probe.build_loaded(label="setup", local="index.html")
        status, value = self.probe.invoke("setup", "echo_later", '{"n": 1}')
        self.assertEqual((status, value["args"]), ("ok", {"n": 1}))
        self.probe.send("eval", label="setup",
                        js="window.tuvirShell.invoke('drop_later', {}).catch(() => {}); 'sent'")
        self.probe.wait_event("invoked", command="drop_later")
        time.sleep(0.6)  # the worker lets the call go
        self.assertIsNone(self.probe.proc.poll(), self.stderr_lines()[-3:])
        self.assertEqual([l for l in self.stderr_lines() if "main thread" in l], [])

    def test_an_answer_after_the_loop_has_ended_is_dropped(self):
        # The probe's end of the run waits for the worker, which answers only then.
        self.probe.build_loaded(label="setup", local="index.html")
        self.probe.send("eval", label="setup",
                        js="window.tuvirShell.invoke('echo_later', {}); 'sent'")
        self.probe.wait_event("invoked", command="echo_later")
        self.probe.send_last("exit", code=0)
        self.assertEqual(self.probe.proc.wait(WAIT), 0)
        self.assertTrue(self.probe.events("exit"))
        self.assertEqual([l for l in self.stderr_lines() if "main thread" in l], [])

    def test_arguments_are_read_up_to_a_bound_and_only_for_an_allowed_command(self):
        self.probe.build_loaded(label="pomodoro", local="pomodoro.html?m=25")
        limit = 65536

        def too_large(n):
            return ("rejected", f"the arguments of command `echo` are too large: {n} characters, "
                                f"at most {limit}")

        cases = [
            # {"s":"…"} and base64 exactly at the bound, and one past it.
            ("echo", f"{{s: 'x'.repeat({limit - 8})}}", "ok"),
            ("echo", f"{{s: 'x'.repeat({limit - 7})}}", too_large(limit + 1)),
            ("echo", f"new Uint8Array({limit // 4 * 3})", "ok"),
            ("echo", f"new Uint8Array({limit // 4 * 3 + 1})", too_large(limit + 4)),
            # Refused, or run, by the command alone: what it carries is never read.
            ("plugin:window|minimize", "new Array(4000000).fill(0)",
             ("rejected", "Command plugin:window|minimize not allowed by ACL")),
            ("plugin:window|title", "{s: 'x'.repeat(1000000)}", ("ok", "pomodoro")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                outcome = self.probe.invoke("pomodoro", command, args)
                self.assertEqual(outcome[0] if expected == "ok" else outcome, expected)
        self.assertEqual(json.loads(self.probe.call("pomodoro", """
            try { await window.tuvirShell.invoke('x'.repeat(70000), {}); return '"resolved"'; }
            catch (e) { return JSON.stringify(e); }""")),
                         "command name too long: more than 65536 characters")
        self.assertEqual(len(self.probe.events("invoked")), 2)

    def test_built_ins_refused_to_uncovered_windows(self):
        self.probe.build_loaded(label="other", local="index.html")
        self.assertEqual(self.probe.invoke("other", "plugin:window|close"),
                         ("rejected", "Command plugin:window|close not allowed by ACL"))
        self.assertEqual(self.probe.invoke("other", "echo")[0], "ok")
        self.assertTrue(self.probe.send("find", label="other")["found"])

    def test_a_pages_close_is_a_close_request_the_handler_may_refuse(self):
        self.probe.send("prevent_exit", on=True)
        for prevent in (True, False):
            with self.subTest(prevent=prevent):
                label = "main" if prevent else "setup"
                self.probe.build_loaded(label=label, local="index.html", prevent_close=prevent)
                self.probe.send("call", label=label,
                                js="return await window.tuvirShell.closeWindow();")
                self.probe.wait_event("close_requested", label=label)
                if prevent:
                    self.assertEqual(self.probe.wait_event("script", label=label).get("value"),
                                     "null")
                    time.sleep(0.5)  # give a wrong close the chance to happen
                    self.assertTrue(self.probe.send("find", label=label)["found"])
                    self.assertFalse(self.probe.events("destroyed", label=label))
                else:
                    self.probe.wait_event("destroyed", label=label)
                    self.assertFalse(self.probe.send("find", label=label)["found"])

    def test_calls_without_the_key_get_no_answer_and_at_most_a_line_a_second(self):
        self.probe.build_loaded(label="setup", local="index.html")
        before = len(self.stderr_lines())
        # The forged calls go first; the bridge's own call after them is answered in order, so by
        # then they have been dealt with. A wrong key, a missing one, and no call at all. None
        # gets a result or a refusal; the shell holds the newest unanswered, and WebKit settles
        # the ones let go with undefined.
        forged = 3000
        outcome = json.loads(self.probe.call("setup", """
            const post = (m) => window.webkit.messageHandlers.tuvirInvoke.postMessage(m);
            let answered = 0, last = "pending";
            for (let i = 0; i < 1000; i++) {
              for (const m of [[null, "echo", "json", "[" + "[".repeat(i) + "{"],
                               "not a call",
                               ["0123456789abcdef0123456789abcdef", "echo", "json", "{}"]]) {
                const newest = i === 999 && typeof m[0] === "string";
                post(m).then(v => { if (v !== undefined) answered++; if (newest) last = "settled"; },
                              e => { answered++; if (newest) last = "settled"; });
              }
            }
            const echoed = await window.tuvirShell.invoke("echo", {});
            await new Promise(r => setTimeout(r, 0));
            return JSON.stringify([answered, last, echoed.command]);"""))
        self.assertEqual(outcome, [0, "pending", "echo"])
        self.assertEqual([e["command"] for e in self.probe.events("invoked")], ["echo"])

        def counted(lines):
            total = 0
            for _, line in lines:
                m = re.fullmatch(r"page calls dropped: (\d+) more that do not carry the invoke key "
                                 r"of this run", line)
                total += int(m.group(1)) if m else 1
            return total

        # Every forged call is told, the ones beyond the first of a second as a count.
        def dropped_lines():
            return [(t, l) for t, l in self.stderr_lines(timed=True)[before:]
                    if l.startswith("page call")]

        wait_until(lambda: counted(dropped_lines()) >= forged, "every dropped call told")
        lines = dropped_lines()
        self.assertEqual(counted(lines), forged, lines)
        self.assertEqual(lines[0][1],
                         "page call dropped: it does not carry the invoke key of this run")
        for (earlier, _), (later, _) in zip(lines, lines[1:]):
            self.assertGreater(later - earlier, 0.8, lines)  # a second apart, give or take reading
        for _, line in lines:
            self.assertNotIn("0123456789abcdef", line)
            self.assertNotIn("echo", line)


@unittest.skipUnless(os.environ.get("TUVIR_BRIDGE_NET"),
                     "needs the isolated session with a network of its own (shell_bridge_remote_e2e)")
class RemoteBridgeTest(unittest.TestCase):
    """Remote pages under a policy for the board on board.tuvir.test, hosted on tuvir.test."""

    @classmethod
    def setUpClass(cls):
        page = "<!DOCTYPE html><title>board</title>board"
        cls.site = e2e.BoardSite(os.environ["TUVIR_E2E_WORK"],
                                 {path: page for path in ("/b", "/x", "/y", "/z")}, port=443)

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def setUp(self):
        self.probe = Probe("--board-hosts", "board.tuvir.test", "tuvir.test")

    def tearDown(self):
        self.probe.close()

    def test_board_site_gets_the_built_ins_but_no_page_command(self):
        self.probe.build_loaded(label="main", remote="https://board.tuvir.test/b?u=1&sig=2")
        for command in ("save_board_link", "open_target", "pomodoro_done", "open_external",
                        "reset_link", "echo", "x", "plugin:window|minimize"):
            with self.subTest(command):
                self.assertEqual(self.probe.invoke("main", command, '{"link": "https://h/b?u&sig"}'),
                                 ("rejected", f"Command {command} not allowed by ACL"))
        self.assertEqual(self.probe.events("invoked"), [])
        self.assertEqual(self.probe.invoke("main", "plugin:app|version"), ("ok", "0.1.0"))
        self.assertEqual(self.probe.invoke("main", "plugin:window|title"), ("ok", "main"))

    def test_other_hosts_by_the_hosting_domain_and_window(self):
        version = ("ok", "0.1.0")
        refused = ("rejected", "Command plugin:app|version not allowed by ACL")
        cases = [("pomodoro", "https://sub.board.tuvir.test/x", version),
                 ("sticky-9", "https://tuvir.test/y", refused),  # the domain itself: no subdomain
                 ("setup", "https://other.test/z", refused),
                 ("board", "https://board.tuvir.test/b", refused)]  # a window no pattern covers
        for label, url, expected in cases:
            with self.subTest(url=url, label=label):
                self.probe.build_loaded(label=label, remote=url)
                self.assertEqual(self.probe.invoke(label, "plugin:app|version"), expected)


class ExitTest(unittest.TestCase):
    def test_last_window_closed_raises_exit_request_without_code(self):
        probe = Probe()
        probe.build_loaded(label="only")
        probe.send_last("close", label="only")
        self.assertEqual(probe.proc.wait(WAIT), 0)
        self.assertEqual(probe.events("exit_requested")[0]["code"], None)
        self.assertTrue(probe.events("exit"))
        probe.close()

    def test_prevented_exit_keeps_running_until_exit_with_code(self):
        probe = Probe()
        probe.send("prevent_exit", on=True)
        xid = probe.build_loaded(label="only")
        send_close_request(xid)
        probe.wait_event("exit_requested", code=None)
        self.assertEqual(probe.send("list")["labels"], [])
        probe.send("prevent_exit", on=False)
        probe.send_last("exit", code=3)
        self.assertEqual(probe.proc.wait(WAIT), 3)
        self.assertTrue(probe.events("exit_requested", code=3))
        self.assertTrue(probe.events("exit"))
        probe.close()

    def test_failed_setup_is_fatal(self):
        proc = subprocess.run([PROBE, "--fail-setup"], capture_output=True, text=True,
                              timeout=WAIT)
        self.assertEqual(proc.returncode, 101)
        self.assertIn("Failed to setup app: error encountered during setup hook: "
                      "the tray icon cannot be built\n", proc.stderr)
        self.assertNotIn('"ready"', proc.stdout)

    def test_sigterm_exits_with_zero(self):
        probe = Probe()
        probe.proc.terminate()
        self.assertEqual(probe.proc.wait(WAIT), 0)
        self.assertTrue(probe.events("exit_requested", code=0))
        probe.close()


class NavigationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a = Site(PAGES_A)
        cls.b = Site({})
        Site.port_a, Site.port_b = cls.a.port, cls.b.port

    @classmethod
    def tearDownClass(cls):
        cls.a.stop()
        cls.b.stop()

    def setUp(self):
        self.a.paths.clear()
        self.b.paths.clear()
        self.probe = Probe()

    def tearDown(self):
        self.probe.close()

    def open(self, path, label="board"):
        url = f"http://127.0.0.1:{self.a.port}{path}"
        self.probe.build_loaded(label=label, remote=url, x=0, y=0, w=400, h=300,
                                allow_hosts=[f"127.0.0.1:{self.a.port}"])

    def click(self):
        subprocess.run(["xdotool", "mousemove", "200", "150", "click", "1"], check=True)

    def test_refused_link_click_goes_nowhere(self):
        self.open("/link")
        self.click()
        target = f"http://localhost:{self.b.port}/target"
        self.probe.wait_event("nav", url=target, allowed=False)
        self.assertEqual(self.b.paths, [])
        self.assertEqual(self.probe.eval("board", "location.pathname"), "/link")

    def test_frames_pass_through_the_filter(self):
        self.open("/frames")
        wait_until(lambda: "/inner-ok" in self.a.paths, "the permitted frame")
        self.probe.wait_event("nav", url=f"http://127.0.0.1:{self.a.port}/inner-ok", allowed=True)
        self.probe.wait_event("nav", url=f"http://127.0.0.1:{self.b.port}/inner-refused",
                              allowed=False)
        self.assertEqual(self.b.paths, [])

    def test_new_windows_are_refused(self):
        self.probe.send("prevent_exit", on=True)  # each case closes the only window
        for path, target in (("/popup", "/opened"), ("/blank", "/blank-target")):
            with self.subTest(path):
                self.open(path, label=path)
                self.click()
                wait_until(lambda: self.probe.eval(path, "document.title") == "clicked", "click")
                self.assertEqual(self.probe.eval(path, "location.pathname"), path)
                time.sleep(1)  # a new window, if one were made, would load by now
                self.assertNotIn(target, self.a.paths)
                self.assertEqual(self.probe.send("list")["labels"], [path])
                self.probe.send("close", label=path)

    def test_local_views_share_a_web_process_and_the_board_has_its_own(self):
        self.probe.build_loaded(label="setup", local="index.html")
        self.probe.build_loaded(label="pomodoro", local="pomodoro.html?m=25")
        wait_until(lambda: self.probe.web_processes() == 1, "one web process for local pages")
        self.open("/link")
        wait_until(lambda: self.probe.web_processes() == 2, "a web process for the board")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=2)
