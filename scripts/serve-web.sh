#!/usr/bin/env bash
# Builds the WebAssembly module and the page (scripts/build-wasm.sh) and
# serves them from build-wasm/ with Python's http.server on 127.0.0.1 only.
#
#   scripts/serve-web.sh [port]     default port 8000; 0 picks a free one
#
# The server prints "Serving build-wasm on http://127.0.0.1:PORT/" once it
# listens. It sends the two headers that make the page cross-origin isolated
# (Cross-Origin-Opener-Policy, Cross-Origin-Embedder-Policy), so that the
# page can share memory with its worker and cancel a long run through the
# library's progress callback; any other static server works too, and there
# Cancel stops the worker instead.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8000}
bash scripts/build-wasm.sh > /dev/null
exec python3 - "$port" build-wasm <<'PY'
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".mjs": "text/javascript",
        ".wasm": "application/wasm",
    }

    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


port, folder = int(sys.argv[1]), sys.argv[2]
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", port), functools.partial(Handler, directory=folder))
print(f"Serving {folder} on http://127.0.0.1:{server.server_address[1]}/", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
