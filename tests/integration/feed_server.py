"""The board site's notification endpoint for the feed tests: HTTPS on 443, HTTP on 80 and a
CONNECT proxy on 3128, all on loopback. What a request gets is chosen by its "u" value. Every
request is logged, before it is answered, as one JSON line in <work>/requests.jsonl; every
CONNECT in <work>/proxy.jsonl. Prints "ready" when all three listen.

Usage: feed_server.py <work-dir>"""

import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

WORK = sys.argv[1]
EVENTS = json.dumps({"events": [
    {"type": "deadline", "text": "Сдать отчёт", "taskId": "t-1", "noteId": "n-1"},
    {"type": "note", "text": "Заметка", "noteId": "n-2", "extra": {"a": [1, 2]}},
    ["stale", "", "", "n-3"],
]}, ensure_ascii=False).encode()
with open(os.path.join(WORK, "events.json"), "wb") as f:
    f.write(EVENTS)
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


def pipe(a, b):
    try:
        while data := a.recv(65536):
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def proxy_client(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(4096)
        if not data:
            return conn.close()
        head += data
    request_line = head.split(b"\r\n", 1)[0].decode()
    method, target, _ = request_line.split(" ", 2)
    log("proxy.jsonl", {"request_line": request_line})
    if method != "CONNECT":
        conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        return conn.close()
    host, port = target.rsplit(":", 1)
    upstream = socket.create_connection((host, int(port)))
    conn.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
    pipe(conn, upstream)


def proxy_server(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=proxy_client, args=(conn,), daemon=True).start()


servers = [https_server(), Server(("127.0.0.1", 80), Handler)]
for s in servers:
    threading.Thread(target=s.serve_forever, daemon=True).start()
threading.Thread(target=proxy_server, args=(socket.create_server(("127.0.0.1", 3128)),),
                 daemon=True).start()
print("ready", flush=True)
sys.stdin.read()  # ends with the test
