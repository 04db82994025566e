"""The board site's notification endpoint for the feed tests: HTTPS on 443 and HTTP on 80, and a
real proxy (tinyproxy) on 3128, all on loopback. What a request gets is chosen by its "u" value.
Every request is logged, before it is answered, as one JSON line in <work>/requests.jsonl; the
proxy logs to <work>/tinyproxy.log. Prints "ready" when all three listen.

Usage: feed_server.py <work-dir>"""

import gzip
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

WORK = sys.argv[1]
EVENTS = json.dumps({"events": [
    {"type": "deadline", "text": "Сдать отчёт", "taskId": "t-1", "noteId": "n-1"},
    {"type": "note", "text": "Заметка", "noteId": "n-2", "extra": {"a": [1, 2]}},
    ["stale", "", "", "n-3"],
]}, ensure_ascii=False).encode()
GZIPPED_EVENTS = gzip.compress(EVENTS, mtime=0)
with open(os.path.join(WORK, "events.json"), "wb") as f:
    f.write(EVENTS)
with open(os.path.join(WORK, "events.json.gz"), "wb") as f:
    f.write(GZIPPED_EVENTS)
log_lock = threading.Lock()


def log(name, entry):
    with log_lock, open(os.path.join(WORK, name), "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def chunked(self, status, headers, chunks):
        """Sends `chunks` (an iterable of bytes) in the chunked framing, under `headers`."""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            for chunk in chunks:
                if chunk:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client hung up

    def do_GET(self):
        sock = self.connection
        log("requests.jsonl", {
            "request_line": self.requestline,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "conn": "%s:%d" % (self.server.server_port, self.client_address[1]),
            "tls": sock.version() if isinstance(sock, ssl.SSLSocket) else None,
            "alpn": sock.selected_alpn_protocol() if isinstance(sock, ssl.SSLSocket) else None,
        })
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        u = query.get("u", [""])[0]
        here = "https://board.tuvir.test/api/mac-notifications?u="
        if u == "events":
            self.reply(200, EVENTS, [("Content-Type", "text/plain; charset=latin1")])
        elif u in ("404", "500", "301"):
            self.reply(int(u), EVENTS)  # a valid reply under a failing status
        elif u == "204":
            self.reply(204)
        elif u == "empty":
            self.reply(200)
        elif u == "refused":
            self.reply(200, EVENTS[:-1])
        elif u == "redirect":
            self.reply(302, b"moved", [("Location", "/api/mac-notifications?u=events&sig=r")])
        elif u == "to-http":
            self.reply(307, headers=[("Location", "http://board.tuvir.test/api/x?u=events")])
        elif u.startswith("chain"):
            # chain<N>: N redirects in a row, then the events.
            left = int(u[5:])
            nxt = here + ("events" if left == 1 else "chain%d" % (left - 1))
            self.reply(301, headers=[("Location", nxt)])
        elif u == "file":
            self.reply(302, headers=[("Location", "file://" + os.path.join(WORK, "events.json"))])
        elif u.startswith("pad-"):
            # pad-<size>-<framing>: the events padded with spaces to <size> bytes, sent with a
            # Content-Length or chunked.
            _, size, framing = u.split("-")
            body = EVENTS + b" " * (int(size) - len(EVENTS))
            if framing == "length":
                self.reply(200, body)
            else:
                self.chunked(200, [("Transfer-Encoding", "chunked")],
                             (body[i:i + 65536] for i in range(0, len(body), 65536)))
        elif u == "endless":
            # A chunked body that never ends, as fast as the client takes it.
            spaces = b" " * 65536
            self.chunked(200, [("Transfer-Encoding", "chunked")],
                         (spaces for _ in iter(int, 1)))
        elif u.startswith("te-"):
            # te-<codings>: the events under Transfer-Encoding <codings> ("." for ", "), each
            # applied for real; without chunked last the body ends with the connection.
            codings = u[3:].split(".")
            body = EVENTS
            for coding in codings:
                if coding == "gzip":
                    body = gzip.compress(body)
                elif coding == "deflate":
                    body = zlib.compress(body)
            value = ", ".join(codings)
            if codings[-1].lower() == "chunked":
                self.chunked(200, [("Transfer-Encoding", value)], [body])
            else:
                self.send_response(200)
                self.send_header("Transfer-Encoding", value)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
        elif u == "gzip-content":
            self.reply(200, GZIPPED_EVENTS, [("Content-Encoding", "gzip")])
        elif u == "huge-number":
            self.reply(200, EVENTS[:-1] + b', "x": 1e400, "y": [-1e999]}')
        elif u == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(len(EVENTS)))
            self.end_headers()
            self.wfile.write(EVENTS[:10])
            self.wfile.flush()
            time.sleep(120)
        else:
            self.reply(400)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def https_server():
    server = Server(("127.0.0.1", 443), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(WORK, "server.pem"), os.path.join(WORK, "server.key"))
    # Offered first, so a client that also offers h2 would get it and fail.
    context.set_alpn_protocols(["h2", "http/1.1"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def start_proxy():
    """tinyproxy in the foreground on 127.0.0.1:3128; its log tells every request it forwards
    ("GET http://...") and every tunnel ("CONNECT host:port")."""
    conf = os.path.join(WORK, "tinyproxy.conf")
    with open(conf, "w") as f:
        f.write("Port 3128\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Info\n"
                'LogFile "%s"\n' % os.path.join(WORK, "tinyproxy.log"))
    proxy = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", 3128), timeout=1).close()
            return proxy
        except OSError:
            if proxy.poll() is not None:
                sys.exit("tinyproxy did not start")
            time.sleep(0.05)
    sys.exit("tinyproxy does not listen")


servers = [https_server(), Server(("127.0.0.1", 80), Handler)]
for s in servers:
    threading.Thread(target=s.serve_forever, daemon=True).start()
proxy = start_proxy()
print("ready", flush=True)
sys.stdin.read()  # ends with the test
proxy.terminate()
proxy.wait()
