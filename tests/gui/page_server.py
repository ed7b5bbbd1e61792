#!/usr/bin/env python3
"""Serves a folder of fixture pages on loopback, over HTTPS when given a certificate, on the
ports given (--port, repeated; 0 lets the system pick a free one) or else on two free ports
(two origins). Writes "ready <port> <port>..." on standard output once every port listens;
runs until SIGTERM (or SIGINT).

Besides the files, a few addresses behave as the tests need real sites to:
  /hold/<name>      answers only once /release/<name> was asked for (a slow site, an in-flight
                    request), then "released <name>"
  /release/<name>   lets every /hold/<name> answer
  /events/<name>    an event stream that sends "data: <n>" each time /emit/<name> is asked for
  /emit/<name>      sends the next event on /events/<name>
  /auth             401 with a Basic challenge (realm "Corvantile test realm")
  /redirect?to=U    302 to U
  /download/<name>  an attachment the browser saves, suggested as <name>, holding
                    "payload of <name>"
  /download-fail/<name>
                    an attachment that promises more bytes than it sends, then the connection
                    ends: a download that really fails
  /cached/<name>    "cached <name>" with a one-hour max-age (every other answer is no-store)
With --hits FILE, every request is appended to FILE as "<METHOD> <port> <path>"."""
import argparse
import functools
import http.server
import os
import signal
import ssl
import sys
import threading
import urllib.parse


class Gates:
    """Named one-way gates and event counters, shared by every port."""

    def __init__(self):
        self.lock = threading.Condition()
        self.released = set()
        self.emitted = {}
        self.stopping = False

    def release(self, name):
        with self.lock:
            self.released.add(name)
            self.lock.notify_all()

    def wait_released(self, name):
        with self.lock:
            while name not in self.released and not self.stopping:
                self.lock.wait(1.0)
            return name in self.released

    def emit(self, name):
        with self.lock:
            self.emitted[name] = self.emitted.get(name, 0) + 1
            self.lock.notify_all()

    def wait_emitted(self, name, seen):
        with self.lock:
            while self.emitted.get(name, 0) <= seen and not self.stopping:
                self.lock.wait(1.0)
            return self.emitted.get(name, 0)


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".html": "text/html; charset=utf-8"}
    gates = Gates()
    hits_file = None
    hits_lock = threading.Lock()

    def end_headers(self):
        if not self.path.startswith("/cached/"):
            self.send_header("Cache-Control", "no-store")
        if self.path.endswith(".bin"):
            self.send_header("Content-Disposition", "attachment")
        super().end_headers()

    def log_message(self, *args):
        pass

    def record_hit(self):
        if not Handler.hits_file:
            return
        with Handler.hits_lock, open(Handler.hits_file, "a") as out:
            out.write(f"{self.command} {self.server.server_address[1]} {self.path}\n")

    def answer(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def special(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        name = "/".join(parts[2:])
        if kind == "hold" and name:
            if self.gates.wait_released(name):
                self.answer(200, f"released {name}".encode())
            return True
        if kind == "release" and name:
            self.gates.release(name)
            self.answer(200, b"ok")
            return True
        if kind == "emit" and name:
            self.gates.emit(name)
            self.answer(200, b"ok")
            return True
        if kind == "events" and name:
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            seen = 0
            try:
                self.wfile.write(b": open\n\n")
                self.wfile.flush()
                while not self.gates.stopping:
                    seen = self.gates.wait_emitted(name, seen)
                    self.wfile.write(f"data: {seen}\n\n".encode())
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return True
        if kind in ("download", "download-fail") and name:
            name = urllib.parse.unquote(name)
            body = f"payload of {name}".encode()
            quoted = urllib.parse.quote(name, safe="")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", f"attachment; filename*=UTF-8''{quoted}")
            if kind == "download":
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            else:
                # One chunk, then a chunk header that is no number: the body is broken.
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"%x\r\n%s\r\nnot-a-size\r\n" % (len(body), body))
            self.wfile.flush()
            self.close_connection = True
            return True
        if kind == "cached" and name:
            self.answer(200, f"cached {name}".encode(), headers=[("Cache-Control", "max-age=3600")])
            return True
        if url.path == "/auth":
            self.answer(401, b"denied", headers=[("WWW-Authenticate",
                                                 'Basic realm="Corvantile test realm"')])
            return True
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.answer(302, b"", headers=[("Location", target)])
            return True
        return False

    def do_GET(self):
        self.record_hit()
        if not self.special():
            super().do_GET()

    def do_POST(self):
        self.record_hit()
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if not self.special():
            self.answer(200, b"<!doctype html><title>posted</title>", "text/html")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, action="append")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--hits")
    args = parser.parse_args()

    Handler.hits_file = args.hits
    handler = functools.partial(Handler, directory=os.path.abspath(args.root))
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    servers = []
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    http.server.ThreadingHTTPServer.daemon_threads = True
    # Port 0: the system picks a free one, so parallel runs never collide.
    for port in args.port or [0, 0]:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        if context:
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", *(server.server_address[1] for server in servers), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            signal.pause()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
