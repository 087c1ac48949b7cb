"""What the Locust tests share: a loopback server that records what it is
sent, a parameter file of the fixture functions, and Locust run as a
process of its own with every process it started ended."""

import csv
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCUSTFILES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "locustfiles")
# Locust's own start-up takes seconds on a busy machine; a run that has not
# ended well past its --run-time is stuck, and what a test waits for that
# has not come within WAIT_SECONDS will not come.
RUN_TIMEOUT_SECONDS = 90
WAIT_SECONDS = 60


class RecordingServer:
    """An HTTP server on 127.0.0.1 that answers every GET with 200 and keeps
    each request's headers (as a dict) in `requests`, in arrival order."""

    def __init__(self):
        self.requests = []
        lock = threading.Lock()
        requests = self.requests

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with lock:
                    requests.append(dict(self.headers))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


def write_parameters(folder):
    """A parameter file of the fixture functions, by absolute library path."""
    locust_fixture = os.environ["ZELVAR_FIXTURE_LOCUST"]
    throw_fixture = os.environ["ZELVAR_FIXTURE_THROW"]
    sections = [
        ("Kept", "Sequence", locust_fixture, "Once"),
        ("Turn", "Sequence", locust_fixture, "EachIteration"),
        ("Place", "Place", locust_fixture, "Once"),
        ("Broken0", "Throw", throw_fixture, "EachIteration"),
        ("Broken1", "Throw", throw_fixture, "EachIteration"),
        ("Nap", "Nap", locust_fixture, "EachOccurrence"),
        ("Each", "Sequence", locust_fixture, "EachOccurrence"),
        ("OrderId", "OrderId", os.environ["ZELVAR_EXAMPLE_VALUES"], "EachIteration"),
    ]
    path = os.path.join(folder, "params.ini")
    with open(path, "w") as file:
        for name, function, library, policy in sections:
            file.write(f"[{name}]\nFunctionName = {function}\nNTLibraryName = {library}\nGenerateNewVal = {policy}\n")
    return path


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def locust_command(locustfile, *arguments):
    return [sys.executable, "-m", "locust", "-f", os.path.join(LOCUSTFILES, locustfile), "--loglevel", "WARNING",
            *arguments]


def start(command, folder, environment, name):
    """Starts `command` in `folder`, its output in files named after `name`."""
    env = dict(os.environ, **environment)
    out = open(os.path.join(folder, name + ".out"), "w")
    err = open(os.path.join(folder, name + ".err"), "w")
    with out, err:
        return subprocess.Popen(command, cwd=folder, env=env, stdout=out, stderr=err)


def finish(processes, timeout=RUN_TIMEOUT_SECONDS):
    """Waits for every process, within `timeout` in all; kills those left,
    then fails naming them."""
    left = []
    for process in processes:
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            left.append(process)
    for process in left:
        process.send_signal(signal.SIGKILL)
        process.wait()
    assert not left, f"still running after {timeout} s: {[process.args for process in left]}"


def wait_until(condition, what):
    """Waits until `condition()` holds, within WAIT_SECONDS; fails naming
    `what` otherwise. Only a bound: a test asserts what it then sees."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        assert time.monotonic() < deadline, f"not within {WAIT_SECONDS} s: {what}"
        time.sleep(0.05)


def output(folder, name):
    with open(os.path.join(folder, name + ".err")) as err:
        return err.read()


def stats_rows(folder, prefix="run"):
    """Locust's CSV statistics, keyed by (Type, Name)."""
    with open(os.path.join(folder, prefix + "_stats.csv"), newline="") as file:
        return {(row["Type"], row["Name"]): row for row in csv.DictReader(file)}


def failure_rows(folder, prefix="run"):
    with open(os.path.join(folder, prefix + "_failures.csv"), newline="") as file:
        return list(csv.DictReader(file))
