"""Helpers for end-to-end tests of the real executable: the board-site fixture over HTTPS, the X
server's view of the windows, the keyring, and the application's process.

Run inside tests/e2e/support/isolated.sh (private /tmp, /etc/hosts and CA bundle, D-Bus session,
gnome-keyring and Xvfb)."""

import ctypes
import ctypes.util
import http.server
import os
import signal
import ssl
import subprocess
import threading
import time

BOARD_HOST = "board.tuvir.test"
IDENTIFIER = "ru.velmor.tuviros"
SOCKET_PATH = "/tmp/ru_velmor_tuviros_si.sock"


def _x_server_state():
    """Whether the session's X server still answers, and the end of its log: for a failure that
    may be the server's own."""
    if not os.environ.get("DISPLAY"):
        return ""
    answers = subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0
    if answers:
        return ""
    try:
        with open(os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), "xvfb.log")) as f:
            log = f.read()[-2000:]
    except OSError:
        log = "(no log)"
    return f" (the X server {os.environ['DISPLAY']} does not answer; its log:\n{log})"


def wait_for(predicate, timeout=90.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}{_x_server_state()}")
        time.sleep(interval)


# --- the board site -------------------------------------------------------------------------

class BoardSite:
    """HTTPS servers on 127.0.0.1 (two ports) that answer every host name of the fixture and
    record each request as (host header, path). A page is a text or bytes, a (body, headers)
    pair, or a callable given the request that returns either."""

    def __init__(self, work_dir, pages=None, port=0):
        """`port` 443 puts the first server on the standard port (the test has a network of its
        own), where links without a port and the notification feed go."""
        self.requests = []
        self.pages = pages or {}
        self.lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(work_dir, "server.pem"),
                                os.path.join(work_dir, "server.key"))
        self.servers = []
        for bind_port in (port, 0):
            server = http.server.ThreadingHTTPServer(("127.0.0.1", bind_port), self._handler())
            server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)
        self.port, self.other_port = (s.server_address[1] for s in self.servers)

    def url(self, path, host=BOARD_HOST, port=None):
        port = port or self.port
        return f"https://{host}{'' if port == 443 else f':{port}'}{path}"

    def _handler(self):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                host = self.headers.get("Host", "")
                path = self.path.split("?", 1)[0]
                with site.lock:
                    site.requests.append((host, self.path))
                body = site.pages.get(path)
                if callable(body):
                    body = body(self)
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                headers = {"Content-Type": "text/html; charset=utf-8"}
                if isinstance(body, tuple):  # (body, headers of its own)
                    body, extra = body
                    headers.update(extra)
                data = body.encode() if isinstance(body, str) else body
                self.send_response(200)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        return Handler

    def requested(self, path_prefix, host_prefix=None):
        with self.lock:
            return [r for r in self.requests
                    if r[1].startswith(path_prefix)
                    and (host_prefix is None or r[0].startswith(host_prefix))]

    def hosts(self):
        with self.lock:
            return sorted({r[0] for r in self.requests})

    def close(self):
        """Stops answering: a connection to its ports is refused from now on."""
        for s in self.servers:
            s.shutdown()
            s.server_close()


# --- the keyring ----------------------------------------------------------------------------

def store_link(link):
    """Stores the board link item from outside the application (text or raw bytes)."""
    data = link if isinstance(link, bytes) else link.encode()
    subprocess.run(["secret-tool", "store", "--label", "Тувир ОС", "service", IDENTIFIER,
                    "account", "board_link"], input=data, check=True)


def lookup_link(raw=False):
    out = subprocess.run(["secret-tool", "lookup", "service", IDENTIFIER, "account", "board_link"],
                         capture_output=True)
    if out.returncode != 0:
        return None
    return out.stdout if raw else out.stdout.decode()


# --- the X server ---------------------------------------------------------------------------

def _x(*args):
    out = subprocess.run(list(args), capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else ""


def windows_named(name):
    """Mapped top-level windows whose title is exactly `name`."""
    ids = _x("xdotool", "search", "--onlyvisible", "--name", f"^{name}$").split()
    return [int(i) for i in ids]


def app_windows(pid):
    return [int(i) for i in _x("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()]


def geometry(window):
    """(x, y, width, height) of the window as the X server has it; zeros once it is gone."""
    info = _x("xwininfo", "-id", str(window))
    values = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":", 1)[1])
    if len(values) < 4:  # gone since it was listed
        return (0, 0, 0, 0)
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


def frame_geometry(window):
    """(x, y, width, height) of the window with the frame that the window manager put around it
    (_NET_FRAME_EXTENTS: left, right, top, bottom)."""
    x, y, w, h = geometry(window)
    extents = _x("xprop", "-id", str(window), "_NET_FRAME_EXTENTS").split("=")[-1]
    left, right, top, bottom = ([int(v) for v in extents.split(",")] if "," in extents
                                else (0, 0, 0, 0))
    return (x - left, y - top, w + left + right, h + top + bottom)


def net_wm_state(window):
    return _x("xprop", "-id", str(window), "_NET_WM_STATE")


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def xlib():
    """libX11 with the argument and result types of the calls used here (also by bench/)."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _send_client_message(window, message_type, data, to_root):
    """A 32-bit ClientMessage about `window`: `data` names atoms by their bytes, or gives numbers.
    Sent to the root window for the window manager, or else to the window itself."""
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, message_type, False)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = (x11.XInternAtom(display, value, False)
                                 if isinstance(value, bytes) else value)
    if to_root:
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        x11.XSendEvent(display, x11.XDefaultRootWindow(display), False, mask, ctypes.byref(event))
    else:
        x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def wm_close(window):
    """Asks the window manager to close the window (_NET_CLOSE_WINDOW), as its close button or
    a taskbar's close does."""
    # CurrentTime; from a pager or taskbar.
    _send_client_message(window, b"_NET_CLOSE_WINDOW", [0, 2], to_root=True)


def screen_pixels(x, y, points):
    """The colours (r, g, b) on screen at each (dx, dy) of `points` from (x, y)."""
    x11 = xlib()
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    width = max(p[0] for p in points) + 1
    height = max(p[1] for p in points) + 1
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height,
                          0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
    colours = []
    if image:
        for dx, dy in points:
            value = x11.XGetPixel(image, dx, dy)
            colours.append(((value >> 16) & 255, (value >> 8) & 255, value & 255))
        x11.XDestroyImage(image)
    x11.XCloseDisplay(display)
    return colours


def active_window():
    out = _x("xdotool", "getactivewindow").strip()
    return int(out) if out.isdigit() else None


def request_close(window):
    """Sends WM_DELETE_WINDOW, as a window manager does for the close button."""
    _send_client_message(window, b"WM_PROTOCOLS", [b"WM_DELETE_WINDOW", 0], to_root=False)


# --- the application ------------------------------------------------------------------------

def web_processes(pid):
    """The WebKit web processes among the descendants of `pid`."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
            if p != pid and os.path.basename(os.readlink(f"/proc/{p}/exe")) == "WebKitWebProcess":
                found.append(p)
        except OSError:
            pass
    return found


class App:
    def __init__(self, executable, env=None, unset=()):
        self.executable = executable
        environment = {k: v for k, v in os.environ.items() if k not in unset}
        environment.update(env or {})
        self.env = environment
        # Its output goes to the test's own, so nothing it writes can fill an unread pipe.
        self.proc = subprocess.Popen([executable], env=self.env, start_new_session=True)

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def launch_again(self, *args, timeout=90):
        """A later launch; returns its exit status."""
        second = subprocess.run([self.executable, *args], env=self.env, capture_output=True,
                                timeout=timeout)
        return second.returncode

    def wait(self, timeout=90):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the application did not exit")

    def stop(self):
        if self.running():
            # The application alone: killing its web processes at the same moment would only test
            # WebKit's reaction to a helper that dies while it is being started.
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        try:  # web processes that outlive it
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

