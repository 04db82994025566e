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

    def __init__(self, link, hold, seconds=30):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", self.SCRIPT, "--hold", ",".join(hold), "--seconds", str(seconds),
             "--item", e2e.IDENTIFIER, "board_link", link],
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
    show no light frame before their page paints; the board on the build's own board host hides
    on the window manager's close and on its page's close, and comes back without a reload. Run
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


def scenario_nothing_on_disk():
    """The board link's signature reaches no file: no web cache, cookie, local storage,
    IndexedDB, cache storage, service worker or HSTS file, no recent-files list; not while the
    board is shown, not after relink and exit."""
    sig = "sig" + secrets.token_hex(12)
    forever = {"Cache-Control": "public, max-age=31536000"}
    site = e2e.BoardSite(WORK, {
        "/b": (KEEPING_PAGE, {**forever, "Set-Cookie": f"s={sig}; Max-Age=86400; Secure",
                              "Strict-Transport-Security": "max-age=31536000"}),
        "/sw.js": ("self.addEventListener('fetch', () => {});",
                   {**forever, "Content-Type": "text/javascript"}),
        "/cached": (f"kept {sig}", forever),
        "/report": "ok",
    })
    env, places = private_home()
    needles = [sig.encode(), sig.encode("utf-16-le")]  # the page's stores keep UTF-16 too
    host = TrayHost()
    host.next("ready")
    e2e.store_link(site.url(f"/b?u=7&sig={sig}"))
    app = e2e.App(EXE, env)
    try:
        host.next("item")
        reports = wait_for(lambda: site.requested("/report"), what="the page's report")
        assert reports[0][1] == "/report?kept", reports
        time.sleep(3)  # whatever is written behind the page's back
        assert files_holding(places, needles) == [], "while the board is shown"

        host.click("Сменить ссылку доски…")
        wait_for(lambda: e2e.windows_named("Тувир ОС — вход"), what="link entry after relink")
        assert e2e.lookup_link() == ""
        host.click("Выйти из Тувир ОС", answered=False)
        assert app.wait() == 0
    finally:
        app.stop()
        host.close()
        site.close()
    assert files_holding(places, needles) == [], "after relink and exit"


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
            for e in envs:
                assert "NO_AT_BRIDGE" not in e and "AT_SPI_BUS_ADDRESS" not in e, e
        finally:
            app.stop()
    finally:
        site.close()


if __name__ == "__main__":
    globals()["scenario_" + SCENARIO]()
    print(f"{SCENARIO}: passed")
