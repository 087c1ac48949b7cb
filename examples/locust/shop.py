"""A stand-in shop for the Locust example: answers every request on
127.0.0.1 with 201 and says nothing. Stop it with Ctrl-C.

    python3 examples/locust/shop.py [PORT]      (default 8080)
"""

import argparse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Shop(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps Locust's connections open

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST

    def log_message(self, *_):
        pass


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="A stand-in shop on 127.0.0.1 for the Locust example.")
    parser.add_argument("port", nargs="?", type=int, default=8080, help="port to listen on (default 8080)")
    port = parser.parse_args().port
    with ThreadingHTTPServer(("127.0.0.1", port), Shop) as server:
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
