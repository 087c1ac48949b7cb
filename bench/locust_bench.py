#!/usr/bin/python3
"""Locust's request rate with zelvar's parameters against the same
locustfile sending fixed texts of the same lengths, in interleaved runs.

    /usr/bin/python3 bench/locust_bench.py BUILD_DIR [--pairs N] [--seconds S] [--users U] [--profile]

Each run is one Locust process (headless, U users that never wait) against a
server in a process of its own on 127.0.0.1 that answers every request at
once. The runs alternate fixed, parameters, fixed, ... so that the
machine's drift falls on both alike; the line printed is the median of the
pairs' ratios, against the goal of 0.95. --profile runs one run of each
under cProfile instead and prints where the time goes.
"""

import argparse
import asyncio
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 0.95
HERE = os.path.dirname(os.path.abspath(__file__))

# The examples' parameters but Coupon, which fails on purpose: a failure is
# a statistic of Locust's, which is measured by its own requests.
LOCUSTFILE = '''
import os
from locust import HttpUser, task
import zelvar.locust

FIXED = os.environ["ZELVAR_BENCH_MODE"] == "fixed"
NAMES = ["OrderId", "Timestamp", "Token", "RequestId"]
TEXTS = {"OrderId": "1001", "Timestamp": "1700000000000", "Token": "0" * 32, "RequestId": "0" * 36}

if os.environ.get("ZELVAR_BENCH_PROFILE"):
    import cProfile, pstats
    from locust import events
    profile = cProfile.Profile()
    profile.enable()

    @events.quit.add_listener
    def report(**_):
        profile.disable()
        pstats.Stats(profile).sort_stats("tottime").print_stats(30)


class Shopper(HttpUser):
    def on_start(self):
        if FIXED:
            self.values = TEXTS
        else:
            self.values = zelvar.locust.parameters(self, os.environ["ZELVAR_PARAMS"], names=NAMES, live=True)

    @task
    @zelvar.locust.iteration
    def order(self):
        values = self.values
        order_id = values["OrderId"]
        self.client.post(f"/orders/{order_id}", name="/orders/[id]",
                         headers={"Authorization": "Bearer " + values["Token"],
                                  "X-Request-Id": values["RequestId"], "X-Sent-At": values["Timestamp"]},
                         json={"order": int(order_id), "created": int(values["Timestamp"])})
'''


def serve(port_file):
    """Answers each request with an empty 201 as soon as its head and body
    are in; the port goes to `port_file` once it listens."""
    answer = b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"

    class Answer(asyncio.Protocol):
        def connection_made(self, transport):
            self.transport = transport
            self.pending = b""

        def data_received(self, data):
            self.pending += data
            while True:
                head_end = self.pending.find(b"\r\n\r\n")
                if head_end < 0:
                    return
                head = self.pending[:head_end].lower()
                length = 0
                at = head.find(b"content-length:")
                if at >= 0:
                    length = int(head[at + 15:].split(b"\r\n", 1)[0])
                if len(self.pending) < head_end + 4 + length:
                    return
                self.pending = self.pending[head_end + 4 + length:]
                self.transport.write(answer)

    async def main():
        server = await asyncio.get_running_loop().create_server(Answer, "127.0.0.1", 0)
        with open(port_file + ".tmp", "w") as file:
            file.write(str(server.sockets[0].getsockname()[1]))
        os.rename(port_file + ".tmp", port_file)
        await server.serve_forever()

    asyncio.run(main())


def start_server(folder):
    port_file = os.path.join(folder, "port")
    server = subprocess.Popen([sys.executable, __file__, "--serve", port_file])
    for _ in range(200):
        if os.path.exists(port_file):
            with open(port_file) as file:
                return server, int(file.read())
        if server.poll() is not None:
            break
        time.sleep(0.05)
    server.kill()
    raise SystemExit("the bench's server did not start")


def run(build, folder, port, mode, seconds, users, profile):
    prefix = os.path.join(folder, mode)
    environment = dict(os.environ, ZELVAR_BENCH_MODE=mode, ZELVAR_PARAMS=os.path.join(build, "examples", "params.ini"),
                       PYTHONPATH=os.path.join(build, "python"))
    if profile:
        environment["ZELVAR_BENCH_PROFILE"] = "1"
    command = [sys.executable, "-m", "locust", "-f", os.path.join(folder, "locustfile.py"), "--headless",
               "--only-summary", "--host", f"http://127.0.0.1:{port}", "-u", str(users), "-r", str(users),
               "-t", f"{seconds}s", "--csv", prefix, "--loglevel", "ERROR"]
    answer = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=seconds + 120)
    if profile:
        print(f"== {mode}\n{answer.stdout}")
    with open(prefix + "_stats.csv", newline="") as file:
        rows = {row["Name"]: row for row in csv.DictReader(file)}
    return float(rows["Aggregated"]["Requests/s"])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("build")
    options.add_argument("--pairs", type=int, default=5)
    options.add_argument("--seconds", type=int, default=10)
    options.add_argument("--users", type=int, default=10)
    options.add_argument("--profile", action="store_true")
    args = options.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "locustfile.py"), "w") as file:
            file.write(LOCUSTFILE)
        server, port = start_server(folder)
        try:
            if args.profile:
                for mode in ("fixed", "parameters"):
                    run(build, folder, port, mode, args.seconds, args.users, True)
                return
            ratios = []
            for pair in range(args.pairs):
                fixed = run(build, folder, port, "fixed", args.seconds, args.users, False)
                with_parameters = run(build, folder, port, "parameters", args.seconds, args.users, False)
                ratios.append(with_parameters / fixed)
                print(f"pair {pair + 1}: fixed {fixed:.0f}/s, parameters {with_parameters:.0f}/s, "
                      f"ratio {ratios[-1]:.3f}", flush=True)
        finally:
            server.kill()
            server.wait()
    median = statistics.median(ratios)
    verdict = "PASS" if median >= GOAL else "FALLS SHORT"
    print(f"locust request rate, parameters / fixed texts: {median:.3f} (goal >= {GOAL}) {verdict}")


if __name__ == "__main__":
    main()
