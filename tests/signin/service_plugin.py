"""The sign-in service API for the shell's tests, scripted per host name.

Each test talks to its own host below the service domain (t1234.velto.localhost), so tests that
run side by side never see each other's replies or requests.

  POST /signin-test/script    {"host": H, "path": P, "replies": [REPLY, ...]} queues replies
  POST /signin-test/reset     {"host": H} forgets H's queues and requests
  GET  /signin-test/requests?host=H   every request H got: method, path, headers, body
  GET  /signin-test/once?key=K        {"first": true} the first time K is asked, then false

A REPLY: {"status": 200, "body": text or JSON value, "headers": {name: value} or [[n, v]],
          "delay_head": seconds before the head, "stall_body": seconds to hang after the head
          (the announced body never comes), "trickle": seconds over which the body is sent}.
A path with nothing queued answers 404 "unscripted".

  GET /api/sso/session?ticket=T&next=N   sets the cookie velto_session=T (readable by the page) and redirects to N
                                         (a local path only)
"""

import json
import threading
import time

API = ("/api/auth/refresh", "/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout")

lock = threading.Lock()
queues = {}    # (host, path) -> [reply]
requests = {}  # host -> [request]
seen_keys = set()


def host_of(request):
    host = (request.headers.get("Host") or "").lower()
    if host.startswith("["):
        return host.split("]")[0] + "]"
    return host.split(":")[0]


def record(request):
    entry = {
        "method": request.command,
        "path": request.path,
        "headers": [[k, v] for k, v in request.headers.items()],
        "body": request.body().decode("utf-8", "replace") if request.command == "POST" else "",
        "at": time.time(),
    }
    with lock:
        requests.setdefault(host_of(request), []).append(entry)


def reply(request, r):
    status = int(r.get("status", 200))
    body = r.get("body", "")
    if not isinstance(body, str):
        body = json.dumps(body, separators=(",", ":"))
    data = body.encode("utf-8")
    time.sleep(float(r.get("delay_head", 0)))
    stall = float(r.get("stall_body", 0))
    trickle = float(r.get("trickle", 0))
    request.send_response(status)
    request.send_header("Content-Type", r.get("type", "application/json"))
    request.send_header("Content-Length", str(1000000 if stall else len(data)))
    headers = r.get("headers", [])
    for name, value in headers.items() if isinstance(headers, dict) else headers:
        request.send_header(name, value)
    if stall or trickle:
        request.send_header("Connection", "close")
        request.close_connection = True
    request.end_headers()
    request.wfile.flush()
    try:
        if stall:
            request.wfile.write(data[:1])
            request.wfile.flush()
            time.sleep(stall)
        elif trickle and data:
            step = trickle / len(data)
            for i in range(len(data)):
                request.wfile.write(data[i:i + 1])
                request.wfile.flush()
                time.sleep(step)
        else:
            request.wfile.write(data)
    except OSError:
        request.close_connection = True


def session_page(request):
    ticket = request.query.get("ticket", "")
    target = request.query.get("next", "/")
    if not target.startswith("/") or target.startswith("//") or target.startswith("/\\"):
        return request.send(400, "next must be a local path")
    request.send(302, "", headers=(
        ("Location", target),
        ("Set-Cookie", "velto_session=%s; Path=/; Secure" % ticket),
    ))


def handle(request):
    path = request.url_path
    if path.startswith("/signin-test/"):
        if path == "/signin-test/once":
            key = request.query.get("key", "")
            with lock:
                first = key not in seen_keys
                seen_keys.add(key)
            request.send_json({"first": first})
            return True
        if path == "/signin-test/requests":
            with lock:
                found = list(requests.get(request.query.get("host", "").lower(), []))
            request.send_json(found)
            return True
        spec = json.loads(request.body() or b"{}")
        host = spec.get("host", "").lower()
        with lock:
            if path == "/signin-test/script":
                queues.setdefault((host, spec["path"]), []).extend(spec.get("replies", []))
            elif path == "/signin-test/reset":
                requests.pop(host, None)
                for key in [k for k in queues if k[0] == host]:
                    del queues[key]
        request.send_json({"ok": True})
        return True
    if path in API and request.command == "POST":
        record(request)
        with lock:
            queue = queues.get((host_of(request), path))
            r = queue.pop(0) if queue else None
        if r is None:
            request.send(404, "unscripted")
        else:
            reply(request, r)
        return True
    if path == "/api/sso/session":
        record(request)
        session_page(request)
        return True
    return False
