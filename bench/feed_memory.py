#!/usr/bin/env python3
"""Peak memory of the application while its feed meets a hostile reply: the board site on
https://board.tuvir.test (port 443 of a private network) answers the feed with a 1 GiB body, a
chunked body that never ends, or a small good reply for reference. For each, the application
starts with a stored link, makes its first poll after a minute, and the script reads the
process's VmHWM (peak resident set) and VmRSS just before that poll and a few seconds after it.

Run through bench/run_feed_memory.sh, which builds the executable and makes the private session.
Prints one line per reply."""

import http.server
import os
import ssl
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
import e2e  # noqa: E402

EXE = sys.argv[1]
WORK = os.environ["TUVIR_E2E_WORK"]
MODES = sys.argv[2:] or ["small", "gib", "endless"]
GIB = 1 << 30
polls = {}  # mode -> [started, ended]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if not self.path.startswith("/api/mac-notifications"):
            body = b"<!DOCTYPE html><title>board</title>board"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        mode = self.path.split("u=", 1)[1].split("&", 1)[0]
        with lock:
            polls[mode] = [time.monotonic(), None]
        spaces = b" " * (1 << 20)
        try:
            self.send_response(200)
            if mode == "small":
                body = b'{"events":[]}'
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif mode == "gib":
                self.send_header("Content-Length", str(GIB))
                self.end_headers()
                for _ in range(GIB // len(spaces)):
                    self.wfile.write(spaces)
            else:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(spaces), spaces))
        except OSError:
            pass  # the client hung up
        finally:
            with lock:
                polls[mode][1] = time.monotonic()


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmHWM", "VmRSS"):
                fields[name] = int(value.split()[0]) // 1024  # MiB
    return fields


def measure(mode):
    e2e.store_link(f"https://board.tuvir.test/b?u={mode}&sig=s")
    app = e2e.App(EXE)
    try:
        time.sleep(50)  # the board is up; the first poll comes at 60 s
        before = status(app.pid)
        e2e.wait_for(lambda: polls.get(mode, [None, None])[1], timeout=60, interval=0.2,
                     what=f"the {mode} poll ended")
        with lock:
            started, ended = polls[mode]
        time.sleep(3)
        after = status(app.pid)
        print(f"{mode:8} reply sent for {ended - started:5.1f} s; "
              f"before the poll: RSS {before['VmRSS']} MiB, peak {before['VmHWM']} MiB; "
              f"after: RSS {after['VmRSS']} MiB, peak {after['VmHWM']} MiB", flush=True)
    finally:
        app.stop()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(WORK, "server.pem"), os.path.join(WORK, "server.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for mode in MODES:
        measure(mode)


if __name__ == "__main__":
    main()
