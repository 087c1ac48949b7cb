#!/usr/bin/python3
"""Locust's task rate with zelvar's parameters against the same task
sending fixed texts of the same lengths, interleaved in one Locust process.

    /usr/bin/python3 bench/locust_bench.py BUILD_DIR [--seconds S] [--users U] [--phase P]
                                          [--values cheap|examples] [--baseline constant|varying]
                                          [--profile]

One Locust process (headless, U FastHttpUsers that never wait) runs against
a server in a process of its own on 127.0.0.1 that answers every request at
once. Every P seconds the users switch between the two tasks: a task that
reads four parameters through zelvar.locust and takes its per-iteration
update, and the same task with fixed texts of the same lengths. The values
come from the cheapest value function that makes a new text at each call
(the benchmarks' Sequence, under the four policies of the examples'
parameters), so that what is measured is zelvar, and then from the examples'
own functions (OrderId, TimestampMs, HexToken, Uuid4), which cost what they
cost: Uuid4 asks the kernel for randomness at every call. Each phase's task
rate is
counted, a parameters phase is set against the fixed phases either side of
it, so that the machine's drift falls on both alike, and the line printed is
the median of those ratios, against the goal of 0.95. The fixed texts are
constant, or (the varying baseline) changed at every task by a few string
operations in Python, so that each request differs as the parameters' do:
a request that differs from the last costs Locust and its HTTP client more
(a new URL to parse, where a constant one is cached), whatever makes the
text. --profile runs under cProfile instead and prints where the time goes.
"""

import argparse
import asyncio
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 0.95
HERE = os.path.dirname(os.path.abspath(__file__))

# The examples' parameters but Coupon, which fails on purpose (a failure is
# a statistic of Locust's, which is measured by its own requests), and the
# fixed texts each set is measured against.
EXAMPLE_TEXTS = {"OrderId": "1001", "Timestamp": "1700000000000", "Token": "0" * 32, "RequestId": "0" * 36}
# The same names and policies, every value from the benchmarks' Sequence,
# whose texts are six digits long for most of a run.
CHEAP_PARAMETERS = "".join(
    f"[{name}]\nFunctionName = Sequence\nNTLibraryName = {{library}}\nGenerateNewVal = {policy}\n"
    for name, policy in (("OrderId", "EachIteration"), ("Timestamp", "EachOccurrence"), ("Token", "Once"),
                         ("RequestId", "EachIteration")))
CHEAP_TEXTS = {name: "100000" for name in EXAMPLE_TEXTS}

LOCUSTFILE = '''
import json
import os
import time

import gevent
from locust import FastHttpUser, events, task
import zelvar.locust

NAMES = ["OrderId", "Timestamp", "Token", "RequestId"]
TEXTS = json.loads(os.environ["ZELVAR_BENCH_TEXTS"])
VARYING = os.environ.get("ZELVAR_BENCH_BASELINE") == "varying"
sent = 0


def fixed_texts():
    """The fixed texts; with the varying baseline, each with its last digits
    replaced by a count of the tasks, so that every request differs as the
    parameters' do (a new URL, new headers) at the cost of a few string
    operations in Python."""
    global sent
    if not VARYING:
        return TEXTS
    sent += 1
    digits = str(sent)
    return {name: text[:len(text) - len(digits)] + digits for name, text in TEXTS.items()}
PHASE_SECONDS = float(os.environ["ZELVAR_BENCH_PHASE"])

# phases[i] = [mode, tasks done, seconds]; the users count into the last one.
phases = [["fixed", 0, 0.0]]


def switch():
    while True:
        start = time.perf_counter()
        gevent.sleep(PHASE_SECONDS)
        phases[-1][2] = time.perf_counter() - start
        phases.append(["parameters" if phases[-1][0] == "fixed" else "fixed", 0, 0.0])


@events.test_start.add_listener
def started(**_):
    gevent.spawn(switch)


@events.quitting.add_listener
def report(**_):
    with open(os.environ["ZELVAR_BENCH_PHASES"], "w") as file:
        json.dump(phases[:-1], file)  # the last phase was cut short


if os.environ.get("ZELVAR_BENCH_PROFILE"):
    import cProfile, pstats
    profile = cProfile.Profile()
    profile.enable()

    @events.quit.add_listener
    def print_profile(**_):
        profile.disable()
        pstats.Stats(profile).sort_stats("tottime").print_stats(60)


class Shopper(FastHttpUser):
    def on_start(self):
        self.values = zelvar.locust.parameters(self, os.environ["ZELVAR_PARAMS"], names=NAMES)

    def send(self, values):
        order_id = values["OrderId"]
        self.client.post(f"/orders/{order_id}", name="/orders/[id]",
                         headers={"Authorization": "Bearer " + values["Token"],
                                  "X-Request-Id": values["RequestId"], "X-Sent-At": values["Timestamp"]},
                         json={"order": int(order_id), "created": int(values["Timestamp"])})

    @zelvar.locust.iteration
    def with_parameters(self):
        self.send(self.values)

    @task
    def order(self):
        phase = phases[-1]
        if phase[0] == "fixed":
            self.send(fixed_texts())
        else:
            self.with_parameters()
        phase[1] += 1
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


def value_set(build, folder, values):
    """The parameter file and the fixed texts of a set of values."""
    if values == "examples":
        return os.path.join(build, "examples", "params.ini"), EXAMPLE_TEXTS
    path = os.path.join(folder, "cheap.ini")
    with open(path, "w") as file:
        file.write(CHEAP_PARAMETERS.format(library=os.path.join(build, "bench", "libudf_bench.so")))
    return path, CHEAP_TEXTS


def run(build, folder, port, values, baseline, seconds, users, phase, profile):
    """The phases of one Locust run: [mode, tasks, seconds] each."""
    phases_file = os.path.join(folder, "phases.json")
    params, texts = value_set(build, folder, values)
    environment = dict(os.environ, ZELVAR_PARAMS=params, ZELVAR_BENCH_TEXTS=json.dumps(texts),
                       PYTHONPATH=os.path.join(build, "python"), ZELVAR_BENCH_PHASE=str(phase),
                       ZELVAR_BENCH_PHASES=phases_file, ZELVAR_BENCH_BASELINE=baseline)
    if profile:
        environment["ZELVAR_BENCH_PROFILE"] = "1"
    command = [sys.executable, "-m", "locust", "-f", os.path.join(folder, "locustfile.py"), "--headless",
               "--only-summary", "--host", f"http://127.0.0.1:{port}", "-u", str(users), "-r", str(users),
               "-t", f"{seconds}s", "--loglevel", "ERROR"]
    answer = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=seconds + 120)
    if profile:
        print(answer.stdout)
    if answer.returncode != 0:
        raise SystemExit(f"locust ended with status {answer.returncode}:\n{answer.stderr}")
    with open(phases_file) as file:
        return json.load(file)


def ratios(phases):
    """Each parameters phase's rate over the mean rate of the fixed phases
    either side of it. The first two phases are left out: users are still
    starting then."""
    rates = [(mode, tasks / seconds) for mode, tasks, seconds in phases[2:]]
    return [rate / ((rates[index - 1][1] + rates[index + 1][1]) / 2)
            for index, (mode, rate) in enumerate(rates)
            if mode == "parameters" and 0 < index < len(rates) - 1]


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("build")
    options.add_argument("--seconds", type=int, default=60)
    options.add_argument("--users", type=int, default=10)
    options.add_argument("--phase", type=float, default=0.5)
    options.add_argument("--values", choices=["cheap", "examples"], action="append",
                         help="the value functions (default: both, in turn)")
    options.add_argument("--baseline", choices=["constant", "varying"], action="append",
                         help="the fixed texts as they are, or changed at each task (default: both, in turn)")
    options.add_argument("--profile", action="store_true")
    args = options.parse_args()
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "locustfile.py"), "w") as file:
            file.write(LOCUSTFILE)
        server, port = start_server(folder)
        try:
            for values in args.values or ["cheap", "examples"]:
                for baseline in args.baseline or ["constant", "varying"]:
                    phases = run(build, folder, port, values, baseline, args.seconds, args.users, args.phase,
                                 args.profile)
                    if not args.profile:
                        goal = GOAL if values == "cheap" and baseline == "constant" else None
                        conclude(f"{values} values, {baseline} texts", phases, args.phase, goal)
        finally:
            server.kill()
            server.wait()


def conclude(values, phases, phase, goal):
    found = ratios(phases)
    if not found:
        raise SystemExit("the run was too short for a fixed phase either side of a parameters phase")
    fixed = [tasks / seconds for mode, tasks, seconds in phases[2:] if mode == "fixed"]
    median = statistics.median(found)
    print(f"{values}: {len(found)} parameters phases of {phase:g} s; fixed texts at "
          f"{statistics.median(fixed):.0f} tasks/s (median); ratios from {min(found):.3f} to {max(found):.3f}")
    verdict = "INFO" if goal is None else "PASS" if median >= goal else "FALLS SHORT"
    target = "" if goal is None else f" (goal >= {goal})"
    print(f"locust task rate with {values}, parameters / fixed texts: {median:.3f}{target} {verdict}",
          flush=True)


if __name__ == "__main__":
    main()
