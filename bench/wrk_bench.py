#!/usr/bin/python3
"""wrk's request rate with zelvar's values against the same script with
fixed texts, interleaved.

    python3 bench/wrk_bench.py BUILD_DIR [--seconds S] [--rounds N] [--connections C]
                               [--values cheap|examples] [--format] [--baseline constant|varying]

BUILD_DIR is a build tree (its hosting_c/libzelvar-hosting.so.0, plug-in
and examples). One wrk thread (one zelvar user) with C connections runs
bench/wrk/orders.lua against bench/wrk/server.c, a one-thread server on
127.0.0.1 that answers every request at once; wrk and the server are each
held to a CPU of their own when the machine has two. Phases of S seconds
alternate between the script with values and the same script with the
texts of a user's first iteration kept (ZELVAR_BENCH_FIXED=1); each values
phase is set against the fixed phases either side of it, so that the
machine's drift falls on both alike, and the line printed is the median of
those ratios, against the goal of 0.95. The values come from the cheapest
value function that makes a new text at each call (the benchmarks'
Sequence, under the policies of the examples' parameters), so that what is
measured is zelvar, or from the examples' own functions, which cost what
they cost (Uuid4 asks the kernel for randomness at every call, Coupon
throws at every third). --format builds the values' requests with
wrk.format (as wrk's own examples do) in place of zelvar.wrk's builder.
--baseline varying keeps the fixed texts but for OrderId, a count kept in
Lua: each request is then a new text, as with values (LuaJIT makes a new
string for it, where the constant baseline's is found among those it has).
"""

import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 0.95
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

CHEAP = "".join(f"[{name}]\nFunctionName = Sequence\nNTLibraryName = libudf_bench.so\nGenerateNewVal = {policy}\n"
                for name, policy in [("OrderId", "EachIteration"), ("Timestamp", "EachOccurrence"),
                                     ("Token", "Once"), ("RequestId", "EachIteration"),
                                     ("Coupon", "EachIteration")])


def build_tools(build, folder):
    subprocess.run(["cc", "-O2", "-o", os.path.join(folder, "wrk_server"), os.path.join(HERE, "wrk", "server.c")],
                   check=True)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-I", os.path.join(ROOT, "include"), "-o",
                    os.path.join(folder, "libudf_bench.so"), os.path.join(HERE, "udf_bench.c")], check=True)


def pinned(cpu, command):
    return ["taskset", "-c", str(cpu), *command] if os.cpu_count() >= 2 else command


def rate(environment, port, seconds, connections):
    done = subprocess.run(pinned(1, ["wrk", "-t1", f"-c{connections}", f"-d{seconds}s", "-s",
                                     os.path.join(HERE, "wrk", "orders.lua"), f"http://127.0.0.1:{port}/"]),
                          env=environment, capture_output=True, text=True, timeout=seconds + 60)
    if done.returncode != 0 or "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        sys.exit(f"wrk failed:\n{done.stdout}{done.stderr}")
    return float(re.search(r"^Requests/sec:\s+([\d.]+)", done.stdout, re.M).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=10)
    parser.add_argument("--values", choices=["cheap", "examples"], default="cheap")
    parser.add_argument("--format", action="store_true", help="build the values' requests with wrk.format")
    parser.add_argument("--baseline", choices=["constant", "varying"], default="constant")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    with tempfile.TemporaryDirectory(prefix="zelvar-wrk-bench.") as folder:
        build_tools(build, folder)
        if arguments.values == "cheap":
            params = os.path.join(folder, "params.ini")
            with open(params, "w") as out:
                out.write(CHEAP)
        else:
            params = os.path.join(build, "examples", "params.ini")
        environment = dict(os.environ, LUA_PATH=os.path.join(ROOT, "lua", "?.lua") + ";;", ZELVAR_PARAMS=params,
                           ZELVAR_HOSTING_LIBRARY=os.path.join(build, "hosting_c", "libzelvar-hosting.so.0"))
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if arguments.format:
            environment["ZELVAR_BENCH_FORMAT"] = "1"
        server = subprocess.Popen(pinned(0, [os.path.join(folder, "wrk_server"), str(port)]))
        try:
            time.sleep(0.5)
            fixed_environment = dict(environment,
                                     ZELVAR_BENCH_FIXED="1" if arguments.baseline == "constant" else "varying")
            # fixed, values, fixed, values, ..., fixed: every values phase
            # between two fixed ones.
            fixed, values = [], []
            for round_ in range(arguments.rounds):
                fixed.append(rate(fixed_environment, port, arguments.seconds, arguments.connections))
                values.append(rate(environment, port, arguments.seconds, arguments.connections))
            fixed.append(rate(fixed_environment, port, arguments.seconds, arguments.connections))
        finally:
            server.terminate()
            server.wait(30)
    ratios = [value / ((fixed[i] + fixed[i + 1]) / 2) for i, value in enumerate(values)]
    ratio = statistics.median(ratios)
    built = ", built with wrk.format," if arguments.format else ""
    print(f"wrk request rate, {arguments.values} values{built} vs {arguments.baseline} fixed texts ({arguments.rounds} phases of "
          f"{arguments.seconds} s; about {statistics.median(fixed):,.0f} requests/s fixed, "
          f"{statistics.median(values):,.0f} with values): {ratio:.3f} (phases {min(ratios):.3f} to "
          f"{max(ratios):.3f}), goal {GOAL}: "
          f"{'INFO' if arguments.format or arguments.values != 'cheap' or arguments.baseline != 'constant' else 'PASS' if ratio >= GOAL else 'FALLS SHORT'}")


if __name__ == "__main__":
    main()
