#!/usr/bin/env python3
"""Serves the bundled sample site on 127.0.0.1 for the demonstration.

Prints the port it listens on as its first line, then serves until it is
stopped. In .html files the placeholder @ORIGIN@ becomes the server's own
origin (http://127.0.0.1:PORT), so the site's absolute links work on
whatever port was free.
"""
import argparse
import http.server
import io
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", "sample-site"))
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def __init__(self, *a, **kw):
            super().__init__(*a, directory=root, **kw)

        def log_message(self, fmt, *a):
            pass

        def send_head(self):
            path = self.translate_path(self.path)
            # A directory's own URL ("/docs/") is answered with its index.html,
            # its placeholders replaced as for the file's own URL.
            index = os.path.join(path, "index.html")
            if self.path.split("?", 1)[0].endswith("/") and os.path.isfile(index):
                path = index
            if not path.endswith(".html") or not os.path.isfile(path):
                return super().send_head()
            with open(path, "rb") as f:
                body = f.read().replace(b"@ORIGIN@", origin.encode())
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return io.BytesIO(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    origin = "http://127.0.0.1:%d" % server.server_address[1]
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
