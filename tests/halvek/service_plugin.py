"""Installer fixtures for the store's end-to-end tests: a test uploads the file it made with
POST /halvek-fixture/<token>/<name>, and the page downloads it with GET from the same path."""

import re
import threading

PATH = re.compile(r"^/halvek-fixture/([A-Za-z0-9_-]{1,64})/([A-Za-z0-9._-]{1,128})$")
files = {}
lock = threading.Lock()


def handle(request):
    match = PATH.match(request.url_path)
    if not match:
        return False
    key = match.group(1) + "/" + match.group(2)
    if request.command == "POST":
        with lock:
            files[key] = request.body()
        request.send(204)
        return True
    with lock:
        data = files.get(key)
    if data is None:
        request.send(404, "no such fixture")
    else:
        request.send(200, data, "application/octet-stream")
    return True
