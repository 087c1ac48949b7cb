"""A stand-in shop on 127.0.0.1 for the wrk example: answers every request
with 201 and, with --record, writes what it received, one JSON object a
line: the connection's number, the method, the path, the headers and the
body. Stop it with Ctrl-C.

    python3 server.py [PORT] [--record FILE]      (default port 8080)

Python serves a few thousand requests a second: enough to see the values
go out, not to measure wrk.
"""

import argparse
import itertools
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Shop(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps wrk's connections open
    connections = itertools.count(1)
    record = None
    lock = threading.Lock()

    def setup(self):
        super().setup()
        self.connection_number = next(Shop.connections)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if Shop.record:
            line = json.dumps({"connection": self.connection_number, "method": self.command, "path": self.path,
                               "headers": dict(self.headers), "body": body.decode("utf-8", "replace")})
            with Shop.lock:
                Shop.record.write(line + "\n")
                Shop.record.flush()
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST

    def log_message(self, *_):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # wrk drops its connections when its time is up: not worth a trace.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="A stand-in shop on 127.0.0.1 for the wrk example.")
    parser.add_argument("port", nargs="?", type=int, default=8080, help="port to listen on (default 8080)")
    parser.add_argument("--record", metavar="FILE", help="write each request received to FILE, one JSON a line")
    arguments = parser.parse_args()
    if arguments.record:
        Shop.record = open(arguments.record, "w", encoding="utf-8")
    with Server(("127.0.0.1", arguments.port), Shop) as server:
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
