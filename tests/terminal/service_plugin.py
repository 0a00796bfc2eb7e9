"""The terminal page's browser packages: GET /vendor/<package path> serves a file of the
repository's node_modules (installed by scripts/setup.sh from package-lock.json)."""

import os

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                     "node_modules"))
PREFIX = "/vendor/"
TYPES = {".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".map": "application/json"}


def handle(request):
    path = request.url_path
    if not path.startswith(PREFIX) or request.command not in ("GET", "HEAD"):
        return False
    file = os.path.realpath(os.path.join(ROOT, path[len(PREFIX):]))
    ext = os.path.splitext(file)[1]
    if not file.startswith(ROOT + os.sep) or ext not in TYPES or not os.path.isfile(file):
        request.send(404, "not found: %s" % path)
        return True
    with open(file, "rb") as f:
        request.send(200, f.read(), TYPES[ext])
    return True
