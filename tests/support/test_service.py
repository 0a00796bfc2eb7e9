#!/usr/bin/env python3
"""The local HTTPS test service: pages, a report channel and a few dynamic answers.

Serves every Host name on 127.0.0.1 (and ::1 where it exists), port 443 by default, with the
test server certificate of a build's test-ca folder.

  GET  /<file>                         a file of the first --pages folder that has it
  GET  /app/<panel>[/...]              app/<panel>.html of a --pages folder (a family's working
                                       panel), else app/panel.html
  POST /report/<token>                 stores the body (JSON, else a JSON string); any origin
  GET  /report/<token>?wait=S&count=N  waits up to S seconds for N reports; a JSON array
  GET  /echo?body=..&type=..&status=.. answers with the body given
  GET  /redirect?to=URL&code=302       a redirect
  GET  /status/<code>                  an empty answer with that status
  POST /control/offline?ms=N           stops listening (and drops open connections) for N ms

A --plugin file defines handle(request) -> bool; it sees each request first and returns True
when it answered it (request.send(...) below).
"""

import argparse
import importlib.util
import json
import mimetypes
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = re.compile(r"^[A-Za-z0-9_-]{1,64}$")
MAX_BODY = 64 * 1024 * 1024
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".txt": "text/plain; charset=utf-8",
    ".wasm": "application/wasm",
    ".woff2": "font/woff2",
}


class Reports:
    def __init__(self, log):
        self.cond = threading.Condition()
        self.by_token = {}
        self.log = log

    def add(self, token, value):
        with self.cond:
            self.by_token.setdefault(token, []).append(value)
            self.cond.notify_all()
        self.log.write("report %s %s" % (token, json.dumps(value, ensure_ascii=False)))

    def wait(self, token, count, seconds):
        deadline = time.monotonic() + seconds
        with self.cond:
            while len(self.by_token.get(token, [])) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return list(self.by_token.get(token, []))


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, line):
        if self.file:
            with self.lock:
                self.file.write("%.3f %s\n" % (time.time(), line))
                self.file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velto-test-service"
    sys_version = ""

    # -- helpers for this file and for plugins --------------------------------------------

    @property
    def service(self):
        return self.server.service

    def body(self):
        if not hasattr(self, "_body"):
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > MAX_BODY:
                raise ValueError("body too large")
            self._body = self.rfile.read(length) if length else b""
        return self._body

    def send(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        if any("\r" in v or "\n" in v for _, v in headers) or "\n" in content_type:
            status, body, headers = 400, b"bad header value", ()
        if status in (204, 304):
            body = b""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, value, status=200):
        self.send(status, json.dumps(value, ensure_ascii=False), "application/json")

    # -- dispatch --------------------------------------------------------------------------

    def log_message(self, fmt, *args):
        headers = getattr(self, "headers", None)
        host = headers.get("Host", "-") if headers else "-"
        self.service.log.write("%s %s" % (host, fmt % args))

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ssl.SSLError, ConnectionError, socket.timeout, OSError) as e:
            self.close_connection = True
            self.service.log.write("connection: %s" % e)

    def do_OPTIONS(self):
        self.send(204, headers=(
            ("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
            ("Access-Control-Allow-Headers",
             self.headers.get("Access-Control-Request-Headers") or "Content-Type"),
            ("Access-Control-Max-Age", "600"),
        ))

    def do_GET(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def do_POST(self):
        self.route()

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        self.url_path = urllib.parse.unquote(url.path)
        self.query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        try:
            if self.command == "POST":
                self.body()  # read even where unused, so the connection stays usable
            for plugin in self.service.plugins:
                if plugin.handle(self):
                    return
            parts = self.url_path.split("/")
            if len(parts) == 3 and parts[1] == "report":
                return self.report(parts[2])
            if self.url_path == "/echo":
                return self.send(status_code(self.query.get("status", "200")),
                                 self.query.get("body", ""),
                                 self.query.get("type", "text/html; charset=utf-8"))
            if self.url_path == "/redirect":
                return self.send(status_code(self.query.get("code", "302")),
                                 headers=(("Location", self.query.get("to", "/")),))
            if len(parts) == 3 and parts[1] == "status":
                code = status_code(parts[2])
                return self.send(code, "status %d" % code)
            if self.url_path == "/control/offline" and self.command == "POST":
                ms = min(max(int(self.query.get("ms", "1000")), 0), 60000)
                self.service.go_offline(ms / 1000.0, self.connection)
                self.close_connection = True
                return self.send(200, json.dumps({"offline_ms": ms}), "application/json",
                                 (("Connection", "close"),))
            if len(parts) >= 3 and parts[1] == "app" and parts[2]:
                own = "/app/%s.html" % parts[2]
                if re.match(r"^[a-z0-9-]+$", parts[2]) and any(resolve(r, own) for r in self.service.pages):
                    return self.static(own)
                return self.static("/app/panel.html")
            if self.command in ("GET", "HEAD"):
                return self.static(self.url_path)
            self.send(405, "method not allowed")
        except ValueError as e:
            self.send(400, "bad request: %s" % e)

    def report(self, token):
        if not TOKEN.match(token):
            return self.send(400, "bad token")
        if self.command == "POST":
            raw = self.body().decode("utf-8", "replace")
            try:
                value = json.loads(raw)
            except ValueError:
                value = raw
            self.service.reports.add(token, value)
            return self.send(204)
        wait = min(max(float(self.query.get("wait", "0")), 0.0), 120.0)
        count = max(int(self.query.get("count", "1")), 0)
        self.send_json(self.service.reports.wait(token, count, wait))

    def static(self, path):
        for root in self.service.pages:
            file = resolve(root, path)
            if file:
                with open(file, "rb") as f:
                    data = f.read()
                ext = os.path.splitext(file)[1].lower()
                ctype = TYPES.get(ext) or mimetypes.guess_type(file)[0] or "application/octet-stream"
                return self.send(200, data, ctype)
        self.send(404, "not found: %s" % path)


def status_code(text):
    code = int(text)
    if not 200 <= code <= 599:
        raise ValueError("status %d" % code)
    return code


def resolve(root, path):
    """The file below root that the URL path names, or None; never a file outside root."""
    root = os.path.realpath(root)
    candidate = os.path.realpath(os.path.join(root, path.lstrip("/")))
    if candidate != root and not candidate.startswith(root + os.sep):
        return None
    if os.path.isdir(candidate):
        candidate = os.path.join(candidate, "index.html")
    return candidate if os.path.isfile(candidate) else None


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, family, service):
        self.address_family = family
        self.service = service
        self.connections = set()
        self.connections_lock = threading.Lock()
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(60)
        tls = self.service.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        with self.connections_lock:
            self.connections.add(tls)
        return tls, addr

    def shutdown_request(self, request):
        with self.connections_lock:
            self.connections.discard(request)
        super().shutdown_request(request)

    def drop_connections(self, keep):
        with self.connections_lock:
            open_now = [c for c in self.connections if c is not keep]
        for c in open_now:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        self.service.log.write("error from %s: %s" % (client_address, sys.exc_info()[1]))


class Service:
    def __init__(self, args):
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(os.path.join(args.cert_dir, "server.pem"),
                                 os.path.join(args.cert_dir, "server-key.pem"))
        self.tls.set_alpn_protocols(["http/1.1"])
        self.addresses = args.address or ["127.0.0.1", "::1"]
        self.port = args.port
        self.servers = []
        self.lock = threading.Lock()

    def open(self, args):
        # After the privileges are dropped: the log and the plugins belong to the caller.
        self.log = Log(args.log)
        self.reports = Reports(self.log)
        self.pages = args.pages
        self.plugins = [load_plugin(p) for p in args.plugin]

    def bind(self, required):
        servers = []
        for address in self.addresses:
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            try:
                servers.append(Server((address, self.port), family, self))
            except OSError as e:
                if family == socket.AF_INET or required:
                    raise
                sys.stderr.write("test service: not listening on %s: %s\n" % (address, e))
        self.servers = servers

    def serve(self):
        for server in self.servers:
            threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()

    def go_offline(self, seconds, keep):
        # Returns once nothing listens and every other connection is gone; `keep` is the
        # connection that asked, which still gets its answer.
        with self.lock:
            old, self.servers = self.servers, []
        for server in old:
            server.shutdown()
            server.server_close()
            server.drop_connections(keep)
        self.log.write("offline for %.3f s" % seconds)

        def back():
            time.sleep(seconds)
            with self.lock:
                self.bind(required=False)
                self.serve()
            self.log.write("online again")
        threading.Thread(target=back, daemon=True).start()


def load_plugin(path):
    name = "velto_service_plugin_%d" % abs(hash(path))
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def drop_privileges():
    """Started through sudo only to bind a low port: go back to the calling user."""
    if os.geteuid() != 0 or "SUDO_UID" not in os.environ:
        return
    uid, gid = int(os.environ["SUDO_UID"]), int(os.environ["SUDO_GID"])
    os.setgroups([])
    os.setresgid(gid, gid, gid)
    os.setresuid(uid, uid, uid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert-dir", required=True, help="folder with server.pem, server-key.pem")
    parser.add_argument("--pages", action="append", default=[], help="a folder of pages")
    parser.add_argument("--plugin", action="append", default=[], help="a Python file with handle()")
    parser.add_argument("--address", action="append", default=[])
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--log", help="append requests and reports to this file")
    parser.add_argument("--ready-file", help="write our pid here once listening")
    args = parser.parse_args()
    if not args.pages:
        args.pages = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "pages")]

    service = Service(args)
    service.bind(required=False)
    drop_privileges()
    service.open(args)
    service.serve()
    if args.ready_file:
        with open(args.ready_file, "w") as f:
            f.write("%d\n" % os.getpid())
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
