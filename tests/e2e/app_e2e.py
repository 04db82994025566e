#!/usr/bin/env python3
"""End-to-end scenarios of the real executable, each in its own isolated session
(tests/e2e/support/isolated.sh). Usage: app_e2e.py <executable> <tray-host> <scenario>."""

import fcntl
import json
import os
import queue
import secrets
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import e2e  # noqa: E402
from e2e import wait_for  # noqa: E402

EXE, TRAY_HOST, SCENARIO = sys.argv[1], sys.argv[2], sys.argv[3]
WORK = os.environ["TUVIR_E2E_WORK"]


def fake_browser():
    """An xdg-open (and open) on PATH that only records that it was called."""
    bin_dir = tempfile.mkdtemp(prefix="fake-bin-")
    log = os.path.join(bin_dir, "calls")
    for name in ("xdg-open", "open"):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\necho \"$0 $*\" >> {log}\n")
        os.chmod(path, 0o755)
    return {"PATH": bin_dir + ":" + os.environ["PATH"]}, log


class TrayHost:
    """The test panel: owns the StatusNotifierWatcher and reads and clicks the menu."""

    def __init__(self):
        self.proc = subprocess.Popen([TRAY_HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.put(json.loads(line))
            except ValueError:
                pass

    def next(self, kind, timeout=90):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"tray host: no {kind} event")
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if event.get("event") == kind:
                return event

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def layout(self):
        self.send("layout")
        return self.next("layout")["items"]

    def click(self, label, answered=True):
        self.send(f"click {label}")
        if answered:
            self.next("clicked")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class SecretServiceStub:
    """The test's Secret Service (support/secret_service_stub.py), in a session without
    gnome-keyring: it holds the board link item and answers the methods in `hold` only after
    `seconds`, as a keyring does while its prompt waits for the user."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support",
                          "secret_service_stub.py")

    def __init__(self, link=None, hold=(), seconds=30, options=()):
        """`link`: the board link item it starts with (none without); `options`: more of the
        stub's own (--prompt, --locked, --no-collection)."""
        item = ["--item", e2e.IDENTIFIER, "board_link", link] if link is not None else []
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", self.SCRIPT, "--hold", ",".join(hold), "--seconds", str(seconds),
             *item, *options],
            stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.calls = []
        threading.Thread(target=self._read, daemon=True).start()
        self.next("ready")

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("call "):
                self.calls.append(line[5:])
            self.lines.put(line)

    def next(self, prefix, timeout=30):
        """The next line that starts with `prefix`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is not None and line.startswith(prefix):
                return line
            if time.monotonic() > deadline:
                raise AssertionError(f"secret service stub: no {prefix!r}")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Driver(e2e.App):
    """The application driver (app_driver.cpp, $TUVIR_E2E_DRIVER): the application as the
    executable assembles it, with a control line on stdin for what cannot wait for the
    application's clocks."""

    def __init__(self, env=None):
        self.executable = os.environ["TUVIR_E2E_DRIVER"]
        self.env = {**os.environ, **(env or {})}
        self.proc = subprocess.Popen([self.executable], env=self.env, start_new_session=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith(("ok", "error")):
                self.answers.put(line.rstrip("\n"))

    def ask(self, line, timeout=60):
        """Sends one command and returns its answer line."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        try:
            return self.answers.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the driver did not answer {line!r}")


def answers_at_once(host):
    """The tray's menu is read within a second, as a panel needs it to be."""
    started = time.monotonic()
    host.layout()
    took = time.monotonic() - started
    assert took < 1.0, f"GetLayout took {took:.1f} s"


def focus_widgets(app):
    return [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (238, 96)]


def board_pages(site):
    other = site.other_port
    return {
        "/b": f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title>
<style>body{{margin:0}} a{{position:fixed;top:0;bottom:0;width:50vw}}</style></head><body>
<a id="away" style="left:0" href="https://tuvir.test:{site.port}/parent">away</a>
<a id="port" style="right:0" href="https://board.tuvir.test:{other}/second?u=1">port</a>
<iframe src="https://sub.board.tuvir.test:{site.port}/frame" style="display:none"></iframe>
<script>window.open("https://other.test:{site.port}/popup");</script>
</body></html>""",
        "/second": f"""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<iframe src="https://other.test:{site.port}/frame2"></iframe>
<script>setTimeout(() => {{ location.href = "https://other.test:{site.port}/evil"; }}, 300);</script>
second</body></html>""",
        "/parent": "parent", "/frame": "frame", "/popup": "popup", "/frame2": "frame2",
        "/evil": "evil",
    }


def one_window(app):
    return wait_for(lambda: (lambda w: w[0] if len(w) == 1 else None)(e2e.app_windows(app.pid)),
                    what="exactly one window of the application")


def click_at(window, fx, fy):
    x, y, w, h = e2e.geometry(window)
    subprocess.run(["xdotool", "mousemove", str(x + int(w * fx)), str(y + int(h * fy)),
                    "click", "1"], check=True)


def click_until(app, window, fx, fy, done, what):
    """Clicks the window once a second until `done()`: a page that is still loading its script
    under load lets the first click fall through."""
    def attempt():
        if done():
            return True
        if window in e2e.app_windows(app.pid):
            click_at(window, fx, fy)
        return done()
    return wait_for(attempt, interval=1.0, what=what)


# --- scenarios -------------------------------------------------------------------------------

def scenario_single_instance():
    """First window, staying alive without windows, the second launch, the socket file."""
    app = e2e.App(EXE)
    try:
        setup = wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link-entry window")
        assert os.path.exists(e2e.SOCKET_PATH)
        assert oct(os.stat(e2e.SOCKET_PATH).st_mode & 0o777) == "0o600"
        assert e2e.geometry(setup[0])[2:] == (520, 470), e2e.geometry(setup[0])

        e2e.request_close(setup[0])
        wait_for(lambda: not e2e.app_windows(app.pid), what="link-entry window closed")
        time.sleep(1)
        assert app.running(), "closing the last window must not end the application"

        assert app.launch_again("--some", "args") == 0
        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="window after second launch")
        assert len(e2e.app_windows(app.pid)) == 1
    finally:
        app.stop()
    assert not os.path.exists(e2e.SOCKET_PATH), "the socket file is removed at exit"


def scenario_stale_socket():
    """A socket file left by a killed instance is taken over."""
    app = e2e.App(EXE)
    wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="first instance")
    os.killpg(app.pid, 9)
    app.proc.wait()
    assert os.path.exists(e2e.SOCKET_PATH), "a killed instance leaves its socket file"
    again = e2e.App(EXE)
    try:
        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="the next launch's window")
        assert again.running()
    finally:
        again.stop()


def scenario_launch_during_quit():
    """A launch started just after "Выйти из Тувир ОС", while a concurrent launch holds the
    take-over lock, is refused by the instance on its way out and becomes the one instance."""
    host = TrayHost()
    host.next("ready")
    # A client of the X server's for the whole scenario, as a desktop has: with none left when the
    # instance exits, Xvfb resets and refuses the later launch's display for a moment.
    x11 = e2e.xlib()
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    lock_path = e2e.SOCKET_PATH + ".lock"
    running = e2e.App(EXE)
    try:
        # The new instance of each round is the one that quits in the next; which of the exit and
        # the launch gets the lock first is left to chance, so a few rounds.
        for round_ in range(4):
            wait_for(lambda: [w for w in e2e.windows_named("Тувир ОС — вход")
                              if w in e2e.app_windows(running.pid)],
                     what=f"round {round_}: the instance's window")
            host.next("item")
            lock = os.open(lock_path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
            fcntl.flock(lock, fcntl.LOCK_EX)
            held_at = time.monotonic()
            host.click("Выйти из Тувир ОС", answered=False)
            time.sleep(0.2)
            later = e2e.App(EXE)
            try:
                time.sleep(max(0.0, held_at + 0.7 - time.monotonic()))
                os.unlink(lock_path)  # as a launch lets it go
                os.close(lock)
                assert running.wait() == 0
                wait_for(lambda: not later.running() or e2e.app_windows(later.pid),
                         what=f"round {round_}: the later launch settled")
                assert later.running(), (f"round {round_}: the later launch handed over to the "
                                         f"instance on its way out (status {later.proc.poll()})")
            except BaseException:
                later.stop()
                raise
            running = later
        assert running.launch_again() == 0, "the last one is the instance"
        assert running.running()
    finally:
        running.stop()
        host.close()
        x11.XCloseDisplay(display)


def scenario_launch_during_slow_exit():
    """A launch while the exit event's handlers still run (slowed down here) is not handed over to
    the instance on its way out: it becomes the one instance."""
    dying = subprocess.Popen([os.environ["TUVIR_E2E_DRIVER"]], start_new_session=True,
                             env={**os.environ, "TUVIR_E2E_EXIT_DELAY_MS": "3000"},
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    later = None
    try:
        wait_for(lambda: e2e.app_windows(dying.pid), what="the driver's window")
        dying.stdin.write("quit\n")
        dying.stdin.flush()
        assert dying.stdout.readline().startswith("ok")
        time.sleep(0.2)
        later = e2e.App(EXE)
        wait_for(lambda: not later.running() or e2e.app_windows(later.pid),
                 what="the later launch settled")
        assert later.running(), ("the later launch handed over to the instance on its way out "
                                 f"(status {later.proc.poll()})")
        assert dying.wait(timeout=30) == 0
        assert later.launch_again() == 0 and later.running(), "the later launch is the instance"
    finally:
        if later:
            later.stop()
        if dying.poll() is None:
            os.killpg(dying.pid, signal.SIGKILL)
        dying.wait()


def scenario_board():
    """The board opens from the stored link, stays on its host, hides on close and comes back
    on the same page; the link survives a restart."""
    site = e2e.BoardSite(WORK)
    site.pages.update(board_pages(site))
    link = site.url("/b?u=7&sig=abc")
    e2e.store_link(f"  {link}\n")
    env, browser_log = fake_browser()
    app = e2e.App(EXE, env)
    try:
        window = one_window(app)
        wait_for(lambda: site.requested("/b"), what="board page")
        time.sleep(2)  # the frame and the popup would load by now
        assert e2e.geometry(window)[2:] == (1280, 860), e2e.geometry(window)
        # The view readied at start is the board's: no second web process, nothing loaded first.
        assert len(e2e.web_processes(app.pid)) == 1, e2e.web_processes(app.pid)
        assert site.requests[0][1] == "/b?u=7&sig=abc", site.requests
        assert not site.requested("/frame"), "a frame on a subdomain is refused"
        assert not site.requested("/popup"), "a new window is refused"

        click_at(window, 0.25, 0.5)  # a link to the parent domain
        time.sleep(1.5)
        assert not site.requested("/parent")

        click_at(window, 0.75, 0.5)  # the same host on another port passes
        wait_for(lambda: site.requested("/second"), what="navigation to another port")
        time.sleep(2)
        assert not site.requested("/frame2") and not site.requested("/evil")
        assert len(e2e.app_windows(app.pid)) == 1, "nothing opened anywhere else"
        assert not os.path.exists(browser_log), "no browser was started"

        e2e.request_close(window)
        wait_for(lambda: not e2e.app_windows(app.pid), what="board hidden")
        assert app.running()
        assert app.launch_again() == 0
        wait_for(lambda: e2e.app_windows(app.pid) == [window], what="the same board window back")
        time.sleep(1)
        assert len(site.requested("/second")) == 1, "shown again without a reload"
        assert sorted(h.split(":")[0] for h in site.hosts()) == ["board.tuvir.test"] * len(
            site.hosts()), site.hosts()
    finally:
        app.stop()

    app = e2e.App(EXE, env)
    try:
        one_window(app)
        wait_for(lambda: len(site.requested("/b")) == 2, what="board after restart")
    finally:
        app.stop()
        site.close()
    assert e2e.lookup_link() == f"  {link}\n", "the item keeps the link exactly"


# Its left half is a link to a download, which the board refuses; the right half a link to the
# board's next page, which is this page again.
RECOVERING_BOARD = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title>
<style>body{margin:0} a{position:fixed;top:0;bottom:0;width:50vw}</style></head><body>
<a style="left:0" href="/drop">drop</a><a style="right:0" href="/next">next</a>
</body></html>"""


def untrusted_certificate():
    """A folder with a self-signed certificate for the board's host, as BoardSite reads it."""
    folder = os.path.join(WORK, "untrusted")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={e2e.BOARD_HOST}",
                    "-addext", f"subjectAltName=DNS:{e2e.BOARD_HOST}",
                    "-keyout", os.path.join(folder, "server.key"),
                    "-out", os.path.join(folder, "server.pem")], check=True, capture_output=True)
    return folder


def scenario_board_recovers():
    """A board whose page could not be loaded (its site down, or its certificate not trusted)
    loads the link again once the site is back: from the tray's "open", a second launch, and by
    itself when the network comes back. A board that loaded, or only refused a download, is
    shown as it is."""
    host = TrayHost()
    host.next("ready")
    pages = {"/b": RECOVERING_BOARD, "/next": RECOVERING_BOARD,
             "/drop": ("x", {"Content-Type": "application/octet-stream",
                             "Content-Disposition": 'attachment; filename="x.bin"'})}
    e2e.store_link("https://board.tuvir.test/b?u=1&sig=2")  # port 443, where nothing listens yet
    app = Driver()
    site = None

    def failed():
        return app.ask("failed main") == "ok yes"

    def loaded():
        return app.ask("failed main") == "ok no"

    def fail_next_page(board):
        """The site goes down and the board follows its link to the next page."""
        site.close()
        click_until(app, board, 0.75, 0.5, failed, what="the next page failed")

    try:
        host.next("item")
        wait_for(failed, what="the board failed at start")
        # A site whose certificate is not trusted fails as well, and the board built again on it
        # waits for the next "open" in the same way.
        site = e2e.BoardSite(untrusted_certificate(), pages, port=443)
        first = one_window(app)
        host.click("Открыть доску")
        wait_for(lambda: one_window(app) != first, what="the board built again")
        wait_for(failed, what="the board failed on the certificate")
        assert not site.requests, site.requests
        site.close()
        site = e2e.BoardSite(WORK, pages, port=443)
        host.click("Открыть доску")
        wait_for(lambda: site.requested("/b"), what="the board loaded from the tray")
        board = one_window(app)
        wait_for(loaded, what="the board loaded")

        host.click("Открыть доску")
        click_until(app, board, 0.25, 0.5, lambda: site.requested("/drop"),
                    what="the download asked for")
        time.sleep(1)
        assert loaded(), "a refused download is no failure"
        assert app.launch_again() == 0
        time.sleep(1.5)
        assert len(site.requested("/b")) == 1, "a board that loaded is only shown"
        assert e2e.app_windows(app.pid) == [board]

        # GLib's network monitor here follows the namespace's routes: there is no default route
        # yet, and adding one is the network coming back.
        fail_next_page(board)
        site = e2e.BoardSite(WORK, pages, port=443)
        time.sleep(1)
        assert not site.requested("/"), "nothing loads before the network changes"
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        wait_for(lambda: site.requested("/next"), what="the page loaded again by itself")
        assert e2e.app_windows(app.pid) == [board], "in the same window"
        wait_for(loaded, what="the next page loaded")

        fail_next_page(board)
        site = e2e.BoardSite(WORK, pages, port=443)
        assert app.launch_again() == 0
        wait_for(lambda: site.requested("/b"), what="the board loaded at a second launch")
        board = one_window(app)

        # The network coming back while "open" is clicked: whichever comes first, one board
        # that has loaded.
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], check=True)
        fail_next_page(board)
        site = e2e.BoardSite(WORK, pages, port=443)
        route = subprocess.Popen(["ip", "route", "add", "default", "dev", "lo"])
        host.click("Открыть доску")
        assert route.wait() == 0
        wait_for(lambda: site.requested("/b") or site.requested("/next"), what="the board again")
        wait_for(loaded, what="the board loaded once more")
        time.sleep(1)
        assert len(e2e.app_windows(app.pid)) == 1, e2e.app_windows(app.pid)
        assert loaded()
    finally:
        app.stop()
        host.close()
        if site:
            site.close()


def scenario_bad_links():
    """Stored items that are no usable link open the link entry, and are left as they are."""
    for stored in (b"   \n", b"not a link at all", b"https://board.tuvir.test/\xff?u=1&sig=2"):
        e2e.store_link(stored)
        app = e2e.App(EXE)
        try:
            wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what=f"link entry for {stored!r}")
            assert app.launch_again() == 0
            time.sleep(1)
            assert len(e2e.app_windows(app.pid)) == 1
        finally:
            app.stop()
        assert e2e.lookup_link(raw=True) == stored


def scenario_tray():
    """The menu as a panel sees it, the focus timer, relink and quit."""
    host = TrayHost()
    host.next("ready")
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board"})
    e2e.store_link(site.url("/b?u=1&sig=2"))
    app = e2e.App(EXE)
    try:
        host.next("item")
        items = host.next("layout")["items"]
        shown = [("---" if i["type"] == "separator" else i["label"] + ("" if i["enabled"] else " (off)"))
                 for i in items if i.get("visible", True)]
        assert shown == ["Открыть доску", "---", "🍅 Фокус 25 минут", "🍅 Фокус 45 минут",
                         "🍅 Фокус 90 минут", "⏹ Остановить таймер (off)", "---",
                         "🙈 Скрыть уведомления сейчас", "🔔 Уведомления: вкл / выкл",
                         "Сменить ссылку доски…", "Выйти из Тувир ОС"], shown
        wait_for(lambda: site.requested("/b"), what="board at start")

        host.click("🍅 Фокус 25 минут")
        widget = wait_for(lambda: [w for w in e2e.app_windows(app.pid)
                                   if e2e.geometry(w)[2:] == (238, 96)], what="focus widget")[0]
        assert e2e.geometry(widget)[:2] == (1920 - 262, 44), e2e.geometry(widget)
        assert "_NET_WM_STATE_ABOVE" in e2e.net_wm_state(widget), e2e.net_wm_state(widget)
        fstop = [i for i in host.layout() if i.get("label") == "⏹ Остановить таймер"][0]
        assert fstop["enabled"]

        host.click("🍅 Фокус 45 минут")
        time.sleep(1)
        widgets = [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (238, 96)]
        assert len(widgets) == 1, "the new widget replaces the old"

        # A click on the card closes the widget from the page.
        click_until(app, widgets[0], 0.5, 0.5,
                    lambda: not [w for w in e2e.app_windows(app.pid)
                                 if e2e.geometry(w)[2:] == (238, 96)], what="widget closed by a click")
        fstop = [i for i in host.layout() if i.get("label") == "⏹ Остановить таймер"][0]
        assert fstop["enabled"], "the shell is not told of a click on the widget"

        host.click("🍅 Фокус 25 минут")
        wait_for(lambda: [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (238, 96)],
                 what="focus widget again")
        host.click("⏹ Остановить таймер")
        wait_for(lambda: not [w for w in e2e.app_windows(app.pid)
                              if e2e.geometry(w)[2:] == (238, 96)], what="widget closed")
        fstop = [i for i in host.layout() if i.get("label") == "⏹ Остановить таймер"][0]
        assert not fstop["enabled"]

        host.click("Сменить ссылку доски…")
        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link entry after relink")
        assert len(e2e.app_windows(app.pid)) == 1, "the board is closed"
        assert e2e.lookup_link() == "", "the link is written empty"

        host.click("Выйти из Тувир ОС", answered=False)  # the item's process is gone
        assert app.wait() == 0
        assert not os.path.exists(e2e.SOCKET_PATH)
    finally:
        app.stop()
        host.close()
        site.close()


def type_into(window, text):
    """Types `text` and Enter into the focused field of `window`, replacing what it held."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], capture_output=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
    subprocess.run(["xdotool", "key", "--window", str(window), "ctrl+a", "BackSpace"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def scenario_link_entry():
    """With no link stored, the link-entry page saves a pasted link through the page command:
    a wrong one is refused and stores nothing, a right one with spaces around is stored trimmed
    and opens the board in place of the link entry."""
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board"})
    app = e2e.App(EXE)
    try:
        setup = wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link entry")[0]
        wait_for(lambda: e2e.web_processes(app.pid), what="the link entry's web process")
        time.sleep(2)  # the page and its script
        # The board's view readied at start has gone with its web process once no board is to
        # come: the link entry's page is left alone in its own.
        assert len(e2e.web_processes(app.pid)) == 1, e2e.web_processes(app.pid)
        type_into(setup, "http://board.tuvir.test/b?u=1&sig=2")
        time.sleep(2)
        assert e2e.lookup_link() is None, "a link that is not https is not stored"
        assert e2e.app_windows(app.pid) == [setup]

        link = site.url("/b?u=7&sig=abc")
        deadline = time.monotonic() + 60
        while not site.requested("/b?u=7&sig=abc"):  # retried: the field may not have had focus
            assert time.monotonic() < deadline, "the board did not open"
            type_into(setup, f"  {link}  ")
            wait_for(lambda: True)
            for _ in range(50):
                if site.requested("/b?u=7&sig=abc"):
                    break
                time.sleep(0.1)
        assert e2e.lookup_link() == link, "the trimmed link is stored"
        board = one_window(app)
        assert board != setup and e2e.geometry(board)[2:] == (1280, 860)
    finally:
        app.stop()
        site.close()


BRIDGE_PROBE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title></head><body>
<script>
const args = {link: 'https://h/b?u&sig', kind: 'stale', target: '1', minutes: 1, url: 'https://h/'};
for (const name of ['save_board_link', 'open_target', 'pomodoro_done', 'open_external',
                    'reset_link', 'plugin:window|close']) {
  window.tuvirShell.invoke(name, args).then(
      (v) => fetch('/report?' + encodeURIComponent(name + ' resolved ' + JSON.stringify(v))),
      (e) => fetch('/report?' + encodeURIComponent(name + ' rejected ' + e)));
}
</script>board</body></html>"""


def scenario_board_bridge():
    """The board site finds the script bridge but is refused every page command."""
    site = e2e.BoardSite(WORK, {"/b": BRIDGE_PROBE, "/report": "ok"})
    link = site.url("/b?u=1&sig=2")
    e2e.store_link(link)
    env, browser_log = fake_browser()
    app = e2e.App(EXE, env)
    try:
        window = one_window(app)
        reports = wait_for(lambda: (lambda r: r if len(r) == 6 else None)(site.requested("/report")),
                           what="six answers")
        from urllib.parse import unquote
        texts = sorted(unquote(path.split("?", 1)[1]) for _, path in reports)
        assert texts == sorted(f"{name} rejected Command {name} not allowed by ACL" for name in (
            "save_board_link", "open_target", "pomodoro_done", "open_external", "reset_link",
            "plugin:window|close")), texts
        time.sleep(1)
        assert e2e.lookup_link() == link, "the link is unchanged"
        assert e2e.app_windows(app.pid) == [window], "no window changed"
        assert not os.path.exists(browser_log)
    finally:
        app.stop()
        site.close()


# Waits for the test's word, then sends a 4-million-element array of one-letter strings to
# "open_external" 25 times, one call after the other.
BRIDGE_FLOOD = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title></head><body>
<script>
(async () => {
  while ((await fetch('/start')).status !== 200) await new Promise((r) => setTimeout(r, 100));
  const big = new Array(4000000).fill('x');
  let last = '';
  for (let i = 0; i < 25; i++) {
    try { await window.tuvirShell.invoke('open_external', big); last = 'resolved'; }
    catch (e) { last = String(e); }
  }
  fetch('/done?' + encodeURIComponent(last));
})();
</script>board</body></html>"""


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def scenario_board_bridge_flood():
    """The board site sends huge arguments to a page command again and again: each call is
    refused by its name before they are read, the tray answers at once all the while, and the
    application's peak memory grows by what WebKit itself takes to hand the calls over."""
    host = TrayHost()
    host.next("ready")
    site = e2e.BoardSite(WORK, {"/b": BRIDGE_FLOOD})
    e2e.store_link(site.url("/b?u=1&sig=2"))
    env, browser_log = fake_browser()
    app = e2e.App(EXE, env)
    try:
        host.next("item")
        one_window(app)
        wait_for(lambda: site.requested("/start"), what="the board page waiting")
        time.sleep(1)
        before = peak_memory_kb(app.pid)
        site.pages["/start"] = "go"
        slowest, deadline = 0.0, time.monotonic() + 120
        while not site.requested("/done"):
            assert time.monotonic() < deadline, "the page's calls did not end"
            started = time.monotonic()
            host.layout()
            slowest = max(slowest, time.monotonic() - started)
            assert slowest < 1.5, f"GetLayout took {slowest:.2f} s"
            time.sleep(0.05)
        grown = (peak_memory_kb(app.pid) - before) / 1024
        print(f"board_bridge_flood: slowest GetLayout {slowest:.2f} s, "
              f"peak memory grown by {grown:.0f} MB")
        # AddressSanitizer's shadow memory and its quarantine of freed blocks grow with every
        # allocation: under it only the tray's answers say anything.
        if "ASAN_OPTIONS" not in os.environ:
            assert grown < 250, f"peak memory grew by {grown:.0f} MB"
        from urllib.parse import unquote
        last = unquote(site.requested("/done")[0][1].split("?", 1)[1])
        assert last == "Command open_external not allowed by ACL", last
        assert not os.path.exists(browser_log)
    finally:
        app.stop()
        host.close()
        site.close()


def scenario_feed():
    """A minute after start the feed fetches the board site's notifications and shows them as
    stickers in the lower right corner; a click on a task's sticker opens the task in the board."""
    events = json.dumps({"events": [
        {"type": "deadline", "text": "Срок задачи сегодня", "taskId": "42"},
        {"type": "note", "text": "Заметка", "taskId": None, "noteId": "n1", "extra": {"a": [1]}},
    ]})
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board",
                                "/api/mac-notifications": events}, port=443)
    link = site.url("/b?u=7+x&sig=abc")
    e2e.store_link(link)
    started = time.monotonic()
    app = e2e.App(EXE)
    try:
        board = one_window(app)
        wait_for(lambda: site.requested("/b"), what="board")
        stickers = wait_for(
            lambda: (lambda s: s if len(s) == 2 else None)(
                [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (348, 104)]),
            timeout=150, what="two stickers")
        assert time.monotonic() - started >= 59, "the first poll waits for its interval"
        assert site.requested("/api/mac-notifications?u=7%20x&sig=abc"), site.requests
        places = sorted(e2e.geometry(w)[:2] for w in stickers)
        assert places == [(1920 - 372, 1080 - 148 - 118), (1920 - 372, 1080 - 148)], places
        for w in stickers:
            assert "_NET_WM_STATE_ABOVE" in e2e.net_wm_state(w)
        first = [w for w in stickers if e2e.geometry(w)[1] == 1080 - 148][0]
        time.sleep(1)  # the slide-in
        click_until(app, first, 0.5, 0.5, lambda: site.requested("/b?u=7+x&sig=abc&task=42"),
                    what="the task opened")
        wait_for(lambda: first not in e2e.app_windows(app.pid), what="the clicked sticker closed")
        assert board in e2e.app_windows(app.pid)
        wait_for(lambda: not [w for w in e2e.app_windows(app.pid)
                              if e2e.geometry(w)[2:] == (348, 104)], timeout=60,
                 what="stickers gone after their life")
    finally:
        app.stop()
        site.close()


def stickers_of(app):
    return [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (348, 104)]


def scenario_done_sticker():
    """A focus period ends with three stickers open while the oldest closes itself at the end of
    its life: it makes way, and the sticker that says the period is over, shown in the window
    the oldest leaves, is on screen and stays."""
    wm = start_window_manager()
    app = Driver()
    try:
        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link entry")
        assert app.ask("menu f25") == "ok"
        wait_for(lambda: focus_widgets(app), what="focus widget")
        for text in ("first", "second", "third"):
            assert app.ask(f"sticky note {text}") == "ok"
        wait_for(lambda: len(stickers_of(app)) == 3, what="three stickers")
        # As the widget's page does at the end of a period; meanwhile the oldest sticker's page
        # asks for its close, again and again for a moment, so that some of its requests are
        # still on their way when the done sticker has taken its window. Three rounds, since
        # which of the two reaches the application first is not ours to say.
        for turn, oldest in enumerate(("first", "second", "third")):
            scripts = ("page pomodoro.html\twindow.tuvirShell.invoke('pomodoro_done', "
                       f"{{minutes: 25}})\tsticky.html?type=note&text={oldest}\tfor (let i = 0; "
                       "i < 40; i++) setTimeout(() => "
                       "window.tuvirShell.closeWindow().catch(() => {}), 5 * i)")
            # Once both pages have loaded (a busy machine may still be loading them).
            wait_for(lambda: app.ask(scripts) == "ok", what="the pages loaded and their scripts run")
            slot = (3 + turn) % 5  # the stickers of the run so far pick the slot
            done_at = (1920 - 372, 1080 - 148 - 118 * slot)
            wait_for(lambda: done_at in [e2e.geometry(w)[:2] for w in stickers_of(app)],
                     timeout=20, what=f"done sticker {turn + 1} on screen")
            time.sleep(1)
            places = [e2e.geometry(w)[:2] for w in stickers_of(app)]
            assert done_at in places and len(places) == 3, (turn, places)
    finally:
        app.stop()
        wm.terminate()
        wm.wait(timeout=10)


def start_window_manager():
    """openbox on the test's display, once it has taken the screen."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    wait_for(lambda: "window id" in e2e._x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
             what="the window manager")
    return wm


def wm_facts(window):
    state = e2e._x("xprop", "-id", str(window), "_NET_WM_STATE")
    kind = e2e._x("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE").split("=")[-1].strip()
    desktop = e2e._x("xprop", "-id", str(window), "_NET_WM_DESKTOP").split("=")[-1].strip()
    return {
        "type": kind,
        "skip taskbar": "_NET_WM_STATE_SKIP_TASKBAR" in state,
        "skip pager": "_NET_WM_STATE_SKIP_PAGER" in state,
        "above": "_NET_WM_STATE_ABOVE" in state,
        "every workspace": "_NET_WM_STATE_STICKY" in state or desktop == "4294967295",
    }


def wm_facts_once_settled(window, want, timeout=10):
    """The window's facts once they are `want`, or as they are after `timeout` seconds: the
    window manager answers a request for a state a moment after the map."""
    deadline = time.monotonic() + timeout
    while True:
        facts = wm_facts(window)
        if facts == want or time.monotonic() > deadline:
            return facts
        time.sleep(0.1)


def switch_desktop(number):
    """Makes workspace `number` (from 0) the current one, as a pager does."""
    subprocess.run(["xdotool", "set_desktop", str(number)], check=True)
    wait_for(lambda: e2e._x("xdotool", "get_desktop").strip() == str(number),
             what=f"workspace {number}")


def light_pixels_while_fresh(find, seconds=1.0):
    """Samples a window's corners and top edge on screen from the moment it is found: gives the
    light samples seen (a light frame before the page paints), and how many frames were read."""
    window = wait_for(find, interval=0.01, what="fresh window")
    light, frames = [], 0
    deadline = time.monotonic() + seconds
    # A few frames at least, however slow the screen is read under load.
    while frames < 5 or time.monotonic() < deadline:
        x, y, w, h = e2e.geometry(window)
        if w == 0:
            break
        points = [(3, 3), (w - 4, 3), (3, h - 4), (w - 4, h - 4), (w // 2, 1)]
        colours = e2e.screen_pixels(x, y, points)
        frames += 1
        light += [c for c in colours if min(c) > 0xb0]
    return window, light, frames


BOARD_CLOSES_ITSELF = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title>
</head><body style="margin:0;height:100vh">board<script>
document.addEventListener("click", () => {
  window.tuvirShell.closeWindow().then(() => fetch("/closed"), (e) => fetch("/refused?" + e));
});
</script></body></html>"""


def scenario_desktop():
    """Under a real window manager (openbox): the focus widget and the stickers stay out of the
    taskbar, the pager and the window switcher, show on every workspace, never take the focus and
    show no light frame before their page paints, and keep all of it when shown again from a kept
    window; the board on the build's own board host hides on the window manager's close and on its
    page's close, and comes back without a reload. Run
    without XDG_RUNTIME_DIR: the tray picture's temporary folder goes at exit."""
    wm = start_window_manager()
    host = TrayHost()
    host.next("ready")
    site = e2e.BoardSite(WORK, {"/b": BOARD_CLOSES_ITSELF, "/closed": "ok"}, port=443)
    site.pages["/refused"] = "no"
    site_host = os.environ["TUVIR_E2E_BOARD_HOST"]
    e2e.store_link(site.url("/b?u=1&sig=2", host=site_host))
    app = e2e.App(EXE, unset=("XDG_RUNTIME_DIR",))
    try:
        board = one_window(app)
        wait_for(lambda: site.requested("/b"), what="board page")
        wait_for(lambda: e2e.active_window() == board, what="the board active")
        host.next("item")
        folders = [f for f in os.listdir("/tmp") if f.startswith("tuvir-os-")]
        assert len(folders) == 1, folders

        def widgets():
            return [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (238, 96)]

        def stickers():
            return [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (348, 104)]

        host.click("🍅 Фокус 25 минут")
        widget, light, frames = light_pixels_while_fresh(lambda: (widgets() or [None])[0])
        assert frames > 3 and not light, (frames, light)
        time.sleep(0.5)
        assert e2e.active_window() == board, "the widget takes no focus"

        host.click("🔔 Уведомления: вкл / выкл")  # off
        host.click("🔔 Уведомления: вкл / выкл")  # on again, with a sticker that says so
        sticker = wait_for(lambda: (stickers() or [None])[0], what="sticker")
        time.sleep(0.5)
        assert e2e.active_window() == board, "the sticker takes no focus"

        expected = {
            "widget": (widget, "_NET_WM_WINDOW_TYPE_UTILITY"),
            "sticker": (sticker, "_NET_WM_WINDOW_TYPE_NOTIFICATION"),
        }
        for name, (window, kind) in expected.items():
            facts = wm_facts(window)
            assert facts == {"type": kind, "skip taskbar": True, "skip pager": True,
                             "above": True, "every workspace": True}, (name, facts)

        for _ in range(3):
            subprocess.run(["xdotool", "key", "alt+Tab"], check=True)
            time.sleep(0.3)
            assert e2e.active_window() not in (widget, sticker), "the switcher skips them"
        # It takes no focus, but still a click: its page closes it.
        click_until(app, widget, 0.5, 0.5, lambda: not widgets(), what="widget closed by a click")

        # The window manager's close, then the page's own: hidden each time, shown again as it was.
        for close in (lambda: e2e.wm_close(board), lambda: click_at(board, 0.5, 0.5)):
            close()
            wait_for(lambda: board not in e2e.app_windows(app.pid), what="board hidden")
            assert app.running()
            assert app.launch_again() == 0
            wait_for(lambda: board in e2e.app_windows(app.pid), what="the same board back")
        assert site.requested("/closed") and not site.requested("/refused"), site.requests
        time.sleep(1)
        assert len(site.requested("/b")) == 1, "shown again without a reload"

        # Shown a second time, from the windows kept at their close: the window manager dropped
        # their states when they were withdrawn, and the application asks for them again.
        host.click("🙈 Скрыть уведомления сейчас")
        wait_for(lambda: not stickers(), what="sticker hidden")
        host.click("🍅 Фокус 25 минут")
        host.click("🔔 Уведомления: вкл / выкл")
        host.click("🔔 Уведомления: вкл / выкл")
        again = {"widget": wait_for(lambda: (widgets() or [None])[0], what="second widget"),
                 "sticker": wait_for(lambda: (stickers() or [None])[0], what="second sticker")}
        assert again == {"widget": widget, "sticker": sticker}, ("the kept windows", again)
        for name, window in again.items():
            want = {"type": expected[name][1], "skip taskbar": True, "skip pager": True,
                    "above": True, "every workspace": True}
            facts = wm_facts_once_settled(window, want)
            assert facts == want, (name + " again", facts)
        switch_desktop(1)
        try:
            wait_for(lambda: board not in e2e.app_windows(app.pid), what="the board left behind")
            shown = e2e.app_windows(app.pid)
            assert widget in shown and sticker in shown, ("on the second workspace", shown)
        finally:
            switch_desktop(0)
        wait_for(lambda: board in e2e.app_windows(app.pid), what="back on the first workspace")
    finally:
        app.stop()
        host.close()
    folders = [f for f in os.listdir("/tmp") if f.startswith("tuvir-os-")]
    assert not folders, f"the tray picture's folder is left: {folders}"

    # At scale 2 the board's 1280 x 860 points do not fit 1920 x 1080 pixels: it is made to fit
    # the work area, its title bar and close button on screen.
    app = e2e.App(EXE, {"GDK_SCALE": "2"})
    try:
        board = one_window(app)
        wait_for(lambda: site.requested("/b"), what="board page")
        frame = e2e.frame_geometry(board)
        x, y, w, h = e2e.geometry(board)
        assert w > 1500 and frame[0] >= 0 and frame[1] >= 0 and frame[0] + frame[2] <= 1920 \
            and frame[1] + frame[3] <= 1080, (frame, (x, y, w, h))
    finally:
        app.stop()
        site.close()
        wm.terminate()
        wm.wait(timeout=10)


def scenario_evicted_sticker():
    """Under openbox, a fourth sticker closes the oldest and is shown at once in the window kept
    from it, while the window manager is still forgetting that window: it shows on every
    workspace all the same."""
    wm = start_window_manager()
    host = TrayHost()
    host.next("ready")
    app = Driver()
    try:
        host.next("item")

        def stickers():
            return [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == (348, 104)]

        def command(line):
            answer = app.ask(line)
            assert answer == "ok", (line, answer)

        def in_slot(slot):
            at = (1920 - 372, 1080 - 148 - 118 * slot)
            return (lambda found: found[0] if found else None)(
                [w for w in stickers() if e2e.geometry(w)[:2] == at])

        for i in range(3):
            command(f"sticky note {i}")
        oldest = wait_for(lambda: in_slot(0), what="the first sticker")
        wait_for(lambda: in_slot(1) and in_slot(2), what="three stickers")
        # The window manager reads the withdrawal of the oldest only once the fourth sticker has
        # written its states into the same window, as a busy one does.
        wm.send_signal(signal.SIGSTOP)
        try:
            command("sticky note 3")
            # GTK writes the sticky state with the others before the map; openbox never does.
            wait_for(lambda: "_NET_WM_STATE_STICKY" in e2e.net_wm_state(oldest), timeout=10,
                     what="the fourth sticker's states written")
        finally:
            wm.send_signal(signal.SIGCONT)
        newest = wait_for(lambda: in_slot(3), what="the fourth sticker")
        assert newest == oldest, "shown in the window of the sticker it closed"
        open_now = wait_for(lambda: (lambda s: s if len(s) == 3 else None)(stickers()),
                            what="three stickers again")
        want = {"type": "_NET_WM_WINDOW_TYPE_NOTIFICATION", "skip taskbar": True,
                "skip pager": True, "above": True, "every workspace": True}
        for window in open_now:
            facts = wm_facts_once_settled(window, want)
            assert facts == want, (window, window == newest, facts)
        switch_desktop(1)
        try:
            shown = e2e.app_windows(app.pid)
            assert all(w in shown for w in open_now), ("on the second workspace", shown, open_now)
        finally:
            switch_desktop(0)
    finally:
        app.stop()
        host.close()
        wm.terminate()
        wm.wait(timeout=10)


DUMMY_XORG_CONF = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 1920 1080
  EndSubSection
EndSection
"""


def start_dummy_x(size):
    """A real X server on the dummy video driver, whose screen changes its resolution through
    RandR as a monitor's does (Xvfb's cannot). Run as nobody: no console, no input devices.
    Gives the server's process and its display, at `size` ("WxH")."""
    folder = tempfile.mkdtemp(prefix="xorg-", dir=WORK)
    os.chmod(folder, 0o777)
    with open(os.path.join(folder, "dummy.conf"), "w") as f:
        f.write(DUMMY_XORG_CONF)
    os.mkdir(os.path.join(folder, "conf.d"))
    read, write = os.pipe()
    # The server itself, not the wrapper that may let only the console's user start it; and
    # relative paths, the only ones it takes from a user who is not root.
    server = subprocess.Popen(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/lib/xorg/Xorg",
         "-displayfd", str(write), "-config", "dummy.conf", "-configdir", "conf.d", "-noreset",
         "-nolisten", "tcp", "-novtswitch", "-sharevts", "-keeptty", "+extension", "RANDR",
         "-logfile", "xorg.log"],
        cwd=folder, pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    assert number, f"the dummy X server did not start; see {folder}/xorg.log"
    display = ":" + number
    set_resolution(display, size)
    return server, display


def set_resolution(display, size):
    subprocess.run(["xrandr", "-display", display, "--output", "DUMMY0", "--mode", size],
                   check=True)
    wanted = f"dimensions:    {size} pixels"
    wait_for(lambda: wanted in e2e._x("xdpyinfo", "-display", display),
             what=f"the screen at {size}")


def scenario_screen_change():
    """Under openbox on a screen of 1920 x 1080, the focus widget and a sticker in its second
    slot are open when the resolution goes down to 1280 x 720: both move to their places on the
    new screen, the sticker keeping its slot."""
    server, display = start_dummy_x("1920x1080")
    os.environ["DISPLAY"] = display  # for every X tool here, the window manager and the app
    wm = start_window_manager()
    host = TrayHost()
    host.next("ready")
    app = e2e.App(EXE)
    try:
        host.next("item")

        def sized(size):
            return [w for w in e2e.app_windows(app.pid) if e2e.geometry(w)[2:] == size]

        host.click("🍅 Фокус 25 минут")
        widget = wait_for(lambda: (sized((238, 96)) or [None])[0], what="focus widget")
        # Stickers on in turn twice: the second sticker takes slot 1.
        for _ in range(2):
            host.click("🔔 Уведомления: вкл / выкл")  # off, closing every sticker
            host.click("🔔 Уведомления: вкл / выкл")  # on, with a sticker that says so
            sticker = wait_for(lambda: (sized((348, 104)) or [None])[0], what="sticker")
        wait_for(lambda: e2e.geometry(sticker)[:2] == (1920 - 372, 1080 - 148 - 118),
                 what="the sticker in slot 1")
        assert e2e.geometry(widget)[:2] == (1920 - 262, 44), e2e.geometry(widget)

        set_resolution(display, "1280x720")
        places = {widget: (1280 - 262, 44), sticker: (1280 - 372, 720 - 148 - 118)}
        try:
            wait_for(lambda: all(e2e.geometry(w)[:2] == at for w, at in places.items()),
                     timeout=8, what="the widget and the sticker on the new screen")
        except AssertionError:
            raise AssertionError(("at", {w: e2e.geometry(w)[:2] for w in places}, "not", places))
    finally:
        app.stop()
        host.close()
        wm.terminate()
        wm.wait(timeout=10)
        server.terminate()
        server.wait(timeout=10)


def private_home():
    """A fresh HOME with its XDG folders for the application alone, and the folders where a file
    of the run could be: those, the session's data folder (the keyring) and the runtime folder."""
    home = tempfile.mkdtemp(prefix="home-", dir=WORK)
    env = {"HOME": home}
    for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_CACHE_HOME", ".cache"),
                      ("XDG_DATA_HOME", ".local/share"), ("XDG_STATE_HOME", ".local/state")):
        env[name] = os.path.join(home, sub)
    places = [home, os.environ["XDG_DATA_HOME"], os.environ["XDG_RUNTIME_DIR"]]
    return env, places


def files_holding(places, needles):
    """Every file under `places` whose bytes hold one of `needles`."""
    found = []
    for place in places:
        for folder, _, names in os.walk(place):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue  # a socket, or gone meanwhile
                if any(n in data for n in needles):
                    found.append(path)
    return found


# The board page keeps what it can of its link in every store a page has, then reports.
KEEPING_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title></head><body>
<script>
const kept = location.search;
async function keep() {
  localStorage.setItem("link", kept);
  sessionStorage.setItem("link", kept);
  document.cookie = "link=" + encodeURIComponent(kept) + "; max-age=86400; secure";
  await new Promise((done, failed) => {
    const open = indexedDB.open("board", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("kept");
    open.onerror = failed;
    open.onsuccess = () => {
      const tx = open.result.transaction("kept", "readwrite");
      tx.objectStore("kept").put(kept, "link");
      tx.oncomplete = done;
      tx.onerror = failed;
    };
  });
  const cache = await caches.open("board");
  await cache.put("/kept", new Response(kept));
  await navigator.serviceWorker.register("/sw.js" + kept);
  await fetch("/cached" + kept);
}
keep().then(() => fetch("/report?kept"), (e) => fetch("/report?" + encodeURIComponent(String(e))));
</script>board</body></html>"""


# The board's media and graphics: a video that preloads and plays, a sound (WebAudio) and a WebGL
# shader. Each reports to the site once it runs.
MEDIA_PART = """<video id="video" preload="auto" autoplay muted src="/video.webm"></video>
<script>
const video = document.getElementById("video");
video.addEventListener("canplaythrough", () => fetch("/media?video"), {once: true});
video.addEventListener("error", () => fetch("/media?video-error"));
const sound = new AudioContext();
const tone = sound.createOscillator();
tone.connect(sound.destination);
tone.start();
fetch("/media?sound");
const gl = document.createElement("canvas").getContext("webgl");
const program = gl.createProgram();
for (const [kind, source] of [
    [gl.VERTEX_SHADER, "attribute vec4 p; void main() { gl_Position = p * 0.61; }"],
    [gl.FRAGMENT_SHADER, "precision mediump float; uniform float k; " +
                         "void main() { gl_FragColor = vec4(k, 0.3, 0.1, 1); }"]]) {
  const shader = gl.createShader(kind);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  gl.attachShader(program, shader);
}
gl.linkProgram(program);
gl.useProgram(program);
gl.drawArrays(gl.TRIANGLES, 0, 3);
gl.finish();
fetch("/media?gl-" + gl.getProgramParameter(program, gl.LINK_STATUS));
</script>"""

def small_video(path):
    """A few seconds of noise as VP8 in WebM (about 600 KB), made here; GStreamer's own registry
    for it goes beside the file, out of the application's folders."""
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=snow", "num-buffers=90", "!",
                    "video/x-raw,width=320,height=240,framerate=30/1", "!", "vp8enc",
                    "target-bitrate=2000000", "deadline=1", "!", "webmmux", "!", "filesink",
                    f"location={path}"],
                   check=True, env={**os.environ, "GST_REGISTRY": path + ".registry"})
    with open(path, "rb") as f:
        return f.read()


def unlinked_files_on_disk(pids):
    """The files that the processes hold open after they were unlinked, outside memory (a
    filesystem other than tmpfs): (pid, path, filesystem)."""
    found = []
    for pid in pids:
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            with open(f"/proc/{pid}/mountinfo") as f:
                kinds = {line.split()[0]: line.split(" - ", 1)[1].split()[0] for line in f}
        except OSError:
            continue  # gone meanwhile
        for fd in fds:
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                    mount = dict(line.split(":", 1) for line in f if ":" in line)["mnt_id"].strip()
            except (OSError, KeyError):
                continue
            if target.endswith(" (deleted)") and not target.startswith("/memfd:") \
                    and kinds.get(mount) != "tmpfs":
                found.append((pid, target, kinds.get(mount)))
    return found


def regular_files(places):
    found = set()
    for place in places:
        for folder, _, names in os.walk(place):
            found |= {p for p in (os.path.join(folder, n) for n in names) if os.path.isfile(p)}
    return found


# What system libraries may leave in the private folders, none of it the board's or the link's:
# GStreamer's plugin registry, the sound player's index of the sound theme, dconf's and the
# sandbox's session files and the tray picture in the runtime folder; the keyring keeps its own.
SYSTEM_FILES = (".cache/gstreamer-1.0/registry.", ".cache/event-sound-cache.tdb.", "dconf/user",
                ".flatpak/webkit-", "tuvir-os/tuvir-os.png", "keyrings/")


def unlisted(files, places):
    def listed(path):
        inner = next((os.path.relpath(path, p) for p in places if path.startswith(p + "/")), path)
        return inner.startswith(SYSTEM_FILES)
    return sorted(f for f in files if not listed(f))


def scenario_nothing_on_disk():
    """The board link's signature reaches no file: no web cache, cookie, local storage,
    IndexedDB, cache storage, service worker or HSTS file, no recent-files list; not while the
    board is shown, not after relink and exit. Nor do the board's media and graphics: a video
    that preloads and plays is buffered in memory, a sound and a WebGL shader leave no cache;
    nor the end of a focus period (its sound and sticker). Only the system files listed appear."""
    sig = "sig" + secrets.token_hex(12)
    video = small_video(os.path.join(WORK, "video.webm"))
    forever = {"Cache-Control": "public, max-age=31536000"}
    site = e2e.BoardSite(WORK, {
        "/b": (KEEPING_PAGE.replace("</body>", MEDIA_PART + "</body>"),
               {**forever, "Set-Cookie": f"s={sig}; Max-Age=86400; Secure",
                "Strict-Transport-Security": "max-age=31536000"}),
        "/sw.js": ("self.addEventListener('fetch', () => {});",
                   {**forever, "Content-Type": "text/javascript"}),
        "/cached": (f"kept {sig}", forever),
        "/report": "ok",
        "/video.webm": (video, {**forever, "Content-Type": "video/webm"}),
        "/media": "ok",
    })
    env, places = private_home()
    needles = [sig.encode(), sig.encode("utf-16-le")]  # the page's stores keep UTF-16 too
    needles += [video[n * len(video) // 4:][:48] for n in (1, 2, 3)]  # the video's own bytes
    before = regular_files(places)
    host = TrayHost()
    host.next("ready")
    e2e.store_link(site.url(f"/b?u=7&sig={sig}"))
    app = Driver(env)
    try:
        host.next("item")
        reports = wait_for(lambda: site.requested("/report"), what="the page's report")
        assert reports[0][1] == "/report?kept", reports
        for what in ("/media?video", "/media?sound", "/media?gl-true"):
            wait_for(lambda: any(path == what for _, path in site.requested("/media")),
                     what=what)
        assert not site.requested("/media?video-error"), site.requests
        for _ in range(10):  # while the video plays and is buffered
            unlinked = unlinked_files_on_disk(e2e.web_processes(app.pid))
            assert unlinked == [], unlinked
            time.sleep(0.2)

        assert app.ask('invoke pomodoro_done {"minutes": 25}') == "ok"
        wait_for(lambda: [w for w in e2e.app_windows(app.pid)
                          if e2e.geometry(w)[2:] == (348, 104)], what="the focus period's sticker")
        wait_for(lambda: any(".cache/event-sound-cache.tdb." in f for f in regular_files(places)),
                 what="the sound player's run")
        time.sleep(3)  # whatever is written behind the page's back
        # /var/tmp: where the engine would buffer media outside its sandbox
        assert files_holding(places + ["/var/tmp"], needles) == [], "while the board is shown"
        new = unlisted(regular_files(places) - before, places)
        assert new == [], new

        host.click("Сменить ссылку доски…")
        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link entry after relink")
        assert e2e.lookup_link() == ""
        host.click("Выйти из Тувир ОС", answered=False)
        assert app.wait() == 0
    finally:
        app.stop()
        host.close()
        site.close()
    assert files_holding(places + ["/var/tmp"], needles) == [], "after relink and exit"
    new = unlisted(regular_files(places) - before, places)
    assert new == [], new


def scenario_no_user_namespaces():
    """Where bubblewrap cannot make the sandbox's namespaces (here a bwrap that fails as it does
    without user namespaces, bound over the real one in the test's own mount namespace), the
    pages run without the sandbox: the board still opens."""
    failing = os.path.join(WORK, "bwrap")
    with open(failing, "w") as f:
        f.write("#!/bin/sh\necho 'bwrap: No permissions to creating new namespace' >&2\nexit 1\n")
    os.chmod(failing, 0o755)
    subprocess.run(["mount", "--bind", failing, "/usr/bin/bwrap"], check=True)
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title><p>Задачи"})
    e2e.store_link(site.url("/b?u=1&sig=2"))
    app = e2e.App(EXE)
    try:
        wait_for(lambda: site.requested("/b") or not app.running(), what="board page")
        time.sleep(1)
        assert app.running(), "the application ended"
        one_window(app)
    finally:
        app.stop()
        site.close()
        subprocess.run(["umount", "/usr/bin/bwrap"], check=False)


# Each way a page can ask for a file to be saved: an attachment in a frame while the page loads, a
# link with "download", an attachment in the main frame (of a type the view could show, and of one
# it cannot).
DROPPING_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Доска</title></head><body>
<a id="save" href="/drop-link" download="board-dropped-link.desktop">save</a>
<iframe src="/drop-frame" style="display:none"></iframe>
<script>
document.getElementById("save").click();
// One after the other: a main-frame navigation started before the frame's or the last one's
// request went out would cancel it, so each waits until the site has seen the one before (and
// asks again now and then, in case a busy machine lost it).
const sleep = ms => new Promise(done => setTimeout(done, ms));
(async () => {
  for (const path of ["/drop-frame", "/drop-html", "/drop"]) {
    for (let round = 0; ; round++) {
      if (round % 8 === 0 && path !== "/drop-frame") location.href = path;
      await sleep(250);
      const seen = await fetch("/seen?" + path).then(r => r.text()).catch(() => "");
      if (seen === "yes") break;
    }
  }
})();
</script>board</body></html>"""


def scenario_no_downloads():
    """The board site cannot drop a file into the user's folders: every download is refused."""
    marker = "tuvir-dropped-" + secrets.token_hex(8)
    payload = f"[Desktop Entry]\nType=Application\nExec=sh -c {marker}\n"

    def attachment(name, kind="application/octet-stream"):
        return (payload, {"Content-Type": kind,
                          "Content-Disposition": f'attachment; filename="{name}"'})

    site = e2e.BoardSite(WORK, {
        "/b": DROPPING_PAGE,
        "/drop": attachment("board-dropped.desktop"),
        "/drop-html": attachment("board-dropped.html", "text/html"),
        "/drop-frame": attachment("board-dropped-frame.desktop"),
        "/drop-link": (payload, {"Content-Type": "application/x-desktop"}),
        "/seen": lambda request: "yes" if asked(request.path.split("?", 1)[1]) else "no",
    })

    def asked(path):  # that very path ("/drop" is also the start of the others)
        return any(seen.split("?", 1)[0] == path for _, seen in site.requested(path))

    env, places = private_home()
    e2e.store_link(site.url("/b?u=1&sig=2"))
    app = e2e.App(EXE, env)
    try:
        window = one_window(app)
        # A "download" link may be cancelled before its request goes out.
        for path in ("/drop-html", "/drop", "/drop-frame"):
            wait_for(lambda: asked(path), what=f"the request of {path}")
        time.sleep(3)  # a download would be written by now
        assert app.running()
        assert e2e.app_windows(app.pid) == [window], "nothing opened instead"
    finally:
        app.stop()
        site.close()
    dropped = [os.path.join(folder, name) for place in places for folder, _, names in os.walk(place)
               for name in names if name.startswith("board-dropped")]
    assert dropped == [], dropped
    assert files_holding(places, [marker.encode()]) == []


DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                             "ru.velmor.tuviros.desktop")


def scenario_desktop_entry():
    """The desktop entry is valid, and its StartupWMClass is both parts of the WM_CLASS of the
    application's windows, under whatever name the executable was started (docks match either
    part)."""
    subprocess.run(["desktop-file-validate", DESKTOP_ENTRY], check=True)
    with open(DESKTOP_ENTRY) as f:
        keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    assert keys.get("StartupWMClass"), keys
    renamed = os.path.join(tempfile.mkdtemp(prefix="bin-", dir=WORK), "tuvir-board")
    os.symlink(EXE, renamed)
    for executable in (EXE, renamed):
        app = e2e.App(executable)
        try:
            window = one_window(app)  # the link entry: no link is stored
            hint = e2e._x("xprop", "-id", str(window), "WM_CLASS").split("=", 1)[-1]
            parts = [p.strip().strip('"') for p in hint.split(",")]
            assert parts == [keys["StartupWMClass"]] * 2, (executable, parts)
        finally:
            app.stop()


HOLD = 30  # how long the stub's keyring "prompt" waits for the user


def scenario_slow_keyring_lookup():
    """The keyring answers the lookup of the stored link only after its prompt (a held
    SearchItems): meanwhile the tray answers at once and its focus timer opens, two clicks on
    "open" add nothing, and no link entry opens; when the keyring answers, one board opens."""
    host = TrayHost()
    host.next("ready")
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board"})
    stub = SecretServiceStub(site.url("/b?u=1&sig=2"), hold=["SearchItems"], seconds=HOLD)
    app = e2e.App(EXE)
    try:
        host.next("item")
        stub.next("call SearchItems")
        held_since = time.monotonic()
        answers_at_once(host)
        host.click("🍅 Фокус 25 минут")
        wait_for(lambda: focus_widgets(app), timeout=HOLD / 2, what="focus widget")
        host.click("Открыть доску")
        host.click("Открыть доску")
        answers_at_once(host)
        assert not site.requested("/b") and not e2e.windows_named("Тувир ОС — вход")
        assert time.monotonic() - held_since < HOLD - 1, "all of this while the keyring waits"

        wait_for(lambda: site.requested("/b"), timeout=HOLD + 30, what="board after the answer")
        assert time.monotonic() - held_since > HOLD - 1
        time.sleep(2)
        assert len(e2e.windows_named("Тувир ОС")) == 1 and len(site.requested("/b")) == 1
        assert not e2e.windows_named("Тувир ОС — вход")
        assert stub.calls.count("SearchItems") == 1, stub.calls
    finally:
        app.stop()
        host.close()
        stub.close()
        site.close()


def scenario_slow_keyring_store():
    """The keyring answers the store of relink only after its prompt (a held CreateItem):
    meanwhile the tray answers and the board stays; when it answers, the link entry replaces the
    board and the item is empty."""
    host = TrayHost()
    host.next("ready")
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board"})
    stub = SecretServiceStub(site.url("/b?u=1&sig=2"), hold=["CreateItem"], seconds=HOLD)
    app = e2e.App(EXE)
    try:
        host.next("item")
        board = one_window(app)
        wait_for(lambda: site.requested("/b"), what="board")
        host.click("Сменить ссылку доски…")
        stub.next("call CreateItem")
        held_since = time.monotonic()
        answers_at_once(host)
        host.click("🍅 Фокус 25 минут")
        wait_for(lambda: focus_widgets(app), timeout=HOLD / 2, what="focus widget")
        assert board in e2e.app_windows(app.pid) and not e2e.windows_named("Тувир ОС — вход")
        assert time.monotonic() - held_since < HOLD - 1, "all of this while the keyring waits"

        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), timeout=HOLD + 30,
                 what="link entry after the answer")
        assert time.monotonic() - held_since > HOLD - 1
        assert stub.next("stored") == "stored ", "the item is written empty"
        wait_for(lambda: board not in e2e.app_windows(app.pid), what="board closed")
    finally:
        app.stop()
        host.close()
        stub.close()
        site.close()


def scenario_relink_during_poll():
    """A poll of the feed that falls inside relink's keyring write (a held CreateItem) reads the
    old item, and neither uses it nor keeps it: no feed request then, and afterwards "open", a
    second launch and the next poll find no link either."""
    hold = 10
    host = TrayHost()
    host.next("ready")
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board",
                                "/api/mac-notifications": json.dumps({"events": []})}, port=443)
    stub = SecretServiceStub(site.url("/b?u=1&sig=old"), hold=["CreateItem"], seconds=hold)
    app = Driver()
    login = "Тувир ОС — вход"

    def open_answered(before):
        """The board opened again, or the link entry was built anew."""
        return len(site.requested("/b")) > 1 or e2e.windows_named(login) not in ([], before)

    try:
        host.next("item")
        wait_for(lambda: site.requested("/b"), what="board")
        host.click("Сменить ссылку доски…")
        stub.next("call CreateItem")
        held_since = time.monotonic()
        assert app.ask("poll") == "ok"
        stub.next("call SearchItems", timeout=1)  # the poll read the item, which is still old
        assert time.monotonic() - held_since < hold - 1, "the poll ended while the write waits"
        assert not site.requested("/api/"), site.requests

        wait_for(lambda: e2e.windows_named(login), timeout=hold + 30, what="link entry")
        assert stub.next("stored") == "stored ", "the item is written empty"
        wait_for(lambda: len(e2e.app_windows(app.pid)) == 1, what="the board closed")

        before = e2e.windows_named(login)
        host.click("Открыть доску")
        wait_for(lambda: open_answered(before), what="the answer to \"open\"")
        assert len(site.requested("/b")) == 1, "the board opened on the replaced link"

        before = e2e.windows_named(login)
        assert app.launch_again() == 0
        wait_for(lambda: open_answered(before), what="the answer to a second launch")
        assert len(site.requested("/b")) == 1, "the board opened on the replaced link"

        assert app.ask("poll") == "ok"
        assert not site.requested("/api/"), site.requests
        assert e2e.app_windows(app.pid) == e2e.windows_named(login)
    finally:
        app.stop()
        host.close()
        stub.close()
        site.close()


def save_from_link_entry(link, reached, what):
    """Types `link` into the link-entry page until `reached()`: under load the page may not have
    its script or the focus yet when the first try comes."""
    setup = wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link entry")[0]
    deadline = time.monotonic() + 60
    while not reached():
        assert time.monotonic() < deadline, what
        type_into(setup, link)
        for _ in range(50):
            if reached():
                break
            time.sleep(0.1)


NEW_KEYRING_PASSWORD = "tuvir-new-keyring"


def keyring_prompter():
    """The dialog of gcr's prompter, through which gnome-keyring asks the user, if one is up."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def answer_new_keyring_prompt(dialog):
    """"Choose password for new keyring": the password, its confirmation, Enter."""
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
    for keys in (["type", "--delay", "20", NEW_KEYRING_PASSWORD], ["key", "Tab"],
                 ["type", "--delay", "20", NEW_KEYRING_PASSWORD], ["key", "Return"]):
        subprocess.run(["xdotool", *keys], check=True)


def scenario_keyring_no_collection():
    """A keyring with no collection yet keeps the link that the link entry saves: it gets its
    default collection, through the keyring's own prompt, then the item, and the board opens.
    First the stub Secret Service, then a real gnome-keyring started on demand by D-Bus with no
    keyring folder, whose password prompt the test answers."""
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board"})
    try:
        link = site.url("/b?u=3&sig=stub")
        stub = SecretServiceStub(options=["--no-collection"])
        app = e2e.App(EXE)
        try:
            save_from_link_entry(link, lambda: "CreateItem" in stub.calls, "the save reached it")
            wait_for(lambda: site.requested("/b?u=3&sig=stub"), what="board after the save")
            assert stub.next("stored") == "stored " + link.encode().hex()
            calls = stub.calls[stub.calls.index("CreateItem"):]
            assert calls[:5] == ["CreateItem", "ReadAlias", "CreateCollection", "Prompt",
                                 "CreateItem"], calls
        finally:
            app.stop()
            stub.close()

        # gnome-keyring as D-Bus starts it: with the session's folders and display, which the
        # bus passes on only when told.
        keyrings = os.path.join(os.environ["XDG_DATA_HOME"], "keyrings")
        assert not os.path.exists(keyrings)
        subprocess.run(["dbus-update-activation-environment", "DISPLAY", "XDG_DATA_HOME",
                        "XDG_RUNTIME_DIR"], check=True)
        link = site.url("/b?u=4&sig=gnome")
        app = e2e.App(EXE)
        try:
            save_from_link_entry(link, keyring_prompter, "the keyring's password prompt")
            answer_new_keyring_prompt(keyring_prompter())
            wait_for(lambda: site.requested("/b?u=4&sig=gnome"), what="board after the prompt")
            assert e2e.lookup_link() == link
            assert [n for n in os.listdir(keyrings) if n.endswith(".keyring")], \
                os.listdir(keyrings)
        finally:
            app.stop()
    finally:
        site.close()


def scenario_keyring_prompt_at_quit():
    """Quitting while a worker waits on a keyring prompt dismisses the prompt, so that it does
    not stay on screen: an unlock at start, the store of relink, and the new collection that a
    store on a bare keyring asks for."""
    site = e2e.BoardSite(WORK, {"/b": "<!DOCTYPE html><title>Доска</title>board"})
    link = site.url("/b?u=1&sig=2")
    relink = "Сменить ссылку доски…"
    cases = [  # what, the stub's item and options, what the test clicks to reach the prompt
        ("unlock at start", link, ["--locked", "--prompt", "Unlock"], None),
        ("store of relink", link, ["--prompt", "CreateItem"], relink),
        ("new collection", None, ["--no-collection"], relink),
    ]
    try:
        for what, item, options, click in cases:
            host = TrayHost()
            host.next("ready")
            stub = SecretServiceStub(item, hold=["Prompt"], seconds=HOLD, options=options)
            app = e2e.App(EXE)
            try:
                host.next("item")
                if click:
                    host.click(click)
                stub.next("call Prompt")
                host.click("Выйти из Тувир ОС", answered=False)
                assert app.wait(timeout=30) == 0, what
                dismissed = stub.next("dismissed", timeout=5)
                assert dismissed == "dismissed /org/freedesktop/secrets/prompt/p1", what
            finally:
                app.stop()
                stub.close()
                host.close()
    finally:
        site.close()


def session_bus_has(name):
    reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus", "--method",
                            "org.freedesktop.DBus.NameHasOwner", name],
                           capture_output=True, text=True, check=True)
    return "true" in reply.stdout


def web_process_environments(pid):
    """The start-up environment of each web process under `pid`, as dicts."""
    found = []
    for p in e2e.web_processes(pid):
        try:
            with open(f"/proc/{p}/environ", "rb") as f:
                pairs = [e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e]
        except OSError:
            continue  # gone meanwhile
        found.append({k.decode(): v.decode() for k, v in pairs})
    return found


def scenario_accessibility():
    """With no assistive technology the start brings up no accessibility bus and its web
    processes go without the bridge; with one listening, the bridge stays."""
    site = e2e.BoardSite(WORK, pages={"/b": "<!doctype html><title>Доска</title><p>Задачи"})
    e2e.store_link(site.url("/b?u=1&sig=x"))
    try:
        assert not session_bus_has("org.a11y.Bus"), "the session starts without one"
        app = e2e.App(EXE)
        try:
            one_window(app)
            wait_for(lambda: site.requested("/b"), what="board page")
            envs = wait_for(lambda: web_process_environments(app.pid), what="the web process")
            time.sleep(1)
            assert not session_bus_has("org.a11y.Bus"), "no accessibility bus was started"
            assert all(e.get("NO_AT_BRIDGE") == "1" for e in envs), envs
        finally:
            app.stop()

        # A screen reader leaves the bus running with IsEnabled set.
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                        "org.a11y.Status", "IsEnabled", "<true>"], check=True,
                       capture_output=True)
        app = e2e.App(EXE)
        try:
            one_window(app)
            envs = wait_for(lambda: web_process_environments(app.pid), what="the web process")
            for e in envs:  # the sandbox gives each its own proxy of the bus
                assert "NO_AT_BRIDGE" not in e, e
                assert e.get("AT_SPI_BUS_ADDRESS", "") != "unix:path=/dev/null", e
        finally:
            app.stop()
    finally:
        site.close()


if __name__ == "__main__":
    globals()["scenario_" + SCENARIO]()
    print(f"{SCENARIO}: passed")
