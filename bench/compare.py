#!/usr/bin/env python3
"""Runs the benchmarks of a Release build (scripts/bench makes one) and
compares each against its floor, printing one line per benchmark.

    bench/compare.py BUILD_DIR [plugin] [deque] [host] [params] [python] [hosting] [node]

Times are the medians of repetitions that Google Benchmark interleaves at
random, so that a slow spell of a noisy machine spreads over both sides of a
pair instead of landing on one. CPU time is used: a pair measures work, and
time spent descheduled is not the code's.

zelvar-host is measured from outside, as a user runs it: `zelvar-host run`
with a template of placeholders for a parameter whose value function makes a
new text every call, the rendered text going to /dev/null, and the values
per second taken from its summary (creation excluded). Its rate for one user
is set against the plug-in's own GetValue rate for the same function, from
plugin_bench in the same run. Its set-up (every user's objects created) is
timed from the summary for 100, 1,000 and 10,000 users of 5 parameters; at
10,000 it is set against the floor of starting 10,000 threads with the users'
stack size and having them all running (bench/thread_start_floor.cpp), the
floor and zelvar-host run in turn and the medians compared.

A parameter file of 100,000 sections is loaded by the engine (settar's INI
loader, then the engine's key rules) in about a second at most, and its time
per section is set against that of a file of 10,000: a load that grows with
the sections already read shows as a ratio well above 1.

A value read through the Python package, `user[name]`, is set against a
pybind11 call of the same shape that returns a str of the same length
(bench/python_bench.py, run in the Python the package was built for).

A value read through the C interface (zelvar_user_get) is set against the
same read through the C++ hosting API (zelvar_host::User::Get): the C
layer's cost, in nanoseconds, with the plug-in's own GetValue and the
floor of the plug-in's pair beside them.

A value read through the Node package, `user.get(name)`, is set against a
Node-API method of the same shape that returns a string of the same length
(bench/node/run, on the package that tests/node/run installed; not part of
the default set, since it needs that stage first).
"""
import datetime
import json
import multiprocessing
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

REPETITIONS = 15
MIN_TIME = 0.1  # seconds per repetition

HOST_REPETITIONS = 5
HOST_PLACEHOLDERS = 20
HOST_ITERATIONS = 300_000
LINEAR_ITERATIONS = 200_000
SETUP_REPETITIONS = 3
SETUP_PARAMETERS = 5
SETUP_FLOOR_REPETITIONS = 7


class Report:
    def __init__(self):
        self.rows = []

    def ratio(self, name, ratio, target, at_most=True, detail=""):
        met = ratio <= target if at_most else ratio >= target
        self._add(name, f"{ratio:.2f}", f"{'≤' if at_most else '≥'} {target:.2f}",
                  "PASS" if met else "FALLS SHORT", detail)

    def value(self, name, shown, target, met, detail=""):
        self._add(name, shown, target, "PASS" if met else "FALLS SHORT", detail)

    def info(self, name, shown, detail=""):
        self._add(name, shown, "-", "INFO", detail)

    def _add(self, *row):
        self.rows.append(row)
        name, shown, target, verdict, detail = row
        print(f"{name:<56} {shown:>6}  target {target:<6} {verdict:<11} {detail}", flush=True)

    def markdown(self, machine):
        lines = ["| benchmark | ratio | target | result | detail |", "|---|---|---|---|---|"]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines) + "\n\n" + machine + "\n"


def google(binary, name_filter, repetitions=REPETITIONS, min_time=MIN_TIME):
    """Per benchmark: the median CPU time in ns and the last run's counters."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.json")
        result = subprocess.run([binary, f"--benchmark_filter={name_filter}",
                                 f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
                                 "--benchmark_enable_random_interleaving=true",
                                 f"--benchmark_out={out}", "--benchmark_out_format=json"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            sys.exit(f"{binary} failed:\n{result.stderr}")
        with open(out) as stream:
            data = json.load(stream)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times, counters = {}, {}
    for run in data["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        times.setdefault(run["run_name"], []).append(run["cpu_time"] * scale[run["time_unit"]])
        counters[run["run_name"]] = run
    return {name: statistics.median(values) for name, values in times.items()}, counters


def plugin(build, report):
    binary = os.path.join(build, "bench", "plugin_bench")
    t, _ = google(binary, "Floor|GetValue|CreateDelete")
    pairs = [
        ("generate: GetValue, live, EachOccurrence", "BM_GenerateGetValue", "BM_GenerateFloor", 1.10),
        ("held: GetValue under Once", "BM_HeldGetValue", "BM_HeldFloor", 1.5),
        ("create and delete, library kept loaded", "BM_CreateDelete", "BM_CreateFloor", 1.3),
    ]
    for name, measured, floor, target in pairs:
        report.ratio(name, t[measured] / t[floor], target,
                     detail=f"{t[measured]:.1f} ns vs floor {t[floor]:.1f} ns")
    report.info("create and delete, against floor + file test",
                f"{t['BM_CreateDelete'] / t['BM_CreateFloorWithFileTest']:.2f}",
                f"floor with the stat each creation must make: {t['BM_CreateFloorWithFileTest']:.0f} ns")

    # The figures come from the ledgers, which only the platform's testing
    # editions keep.
    _, c = google(os.path.join(build, "bench", "plugin_memory_bench"), "Memory", repetitions=1)
    m = c["BM_Memory/iterations:1"]
    report.info("memory held per object", f"{m['heap_bytes']:.0f} B",
                f"{m['object_bytes']:.0f} B in {m['object_blocks']:.0f} quenby blocks, "
                f"{m['text_copies']:.0f} halvern32 copies; C heap in all")
    gains = (m["bytes_gained"], m["copies_gained"], m["heap_gained"])
    report.value("memory gained over 10 million GetValue", f"{max(gains, key=abs):.0f}", "= 0",
                 all(g == 0 for g in gains),
                 f"quenby {gains[0]:.0f} B, halvern32 {gains[1]:.0f} copies, C heap {gains[2]:.0f} B")


def deque(build, report):
    t, _ = google(os.path.join(build, "bench", "blockdeque_bench"), ".")
    for shape, label in (("Steady", "push and pop at length 1000"), ("FillDrain", "fill and drain 1 million")):
        floor = t[f"BM_StdDeque{shape}"]
        for arg, allocator in (("0", "global operators"), ("1", "malloc allocator")):
            measured = t[f"BM_BlockDeque{shape}/{arg}"]
            report.ratio(f"BlockDeque {label}, {allocator}", measured / floor, 1.0,
                         detail=f"{measured:.3g} ns vs std::deque {floor:.3g} ns")


def host_summary(build, params, template, users, iterations):
    """The summary zelvar-host prints for one run."""
    result = subprocess.run([os.path.join(build, "engine", "zelvar-host"), "run", params, "--template", template,
                             "--users", str(users), "--iterations", str(iterations), "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return result.stderr


def host_rate(build, template, users, iterations):
    """Values per second that zelvar-host reports for one run."""
    summary = host_summary(build, os.path.join(build, "bench", "host_params.ini"), template, users, iterations)
    return float(re.search(r"(\d+) values/s", summary).group(1))


def host_setup(build, report):
    """Set-up time for 100, 1,000 and 10,000 users of 5 parameters each; at
    10,000, against the floor of starting as many threads with the users'
    stacks, the two run in turn."""
    library = os.path.join(build, "bench", "libudf_bench.so")
    floor_binary = os.path.join(build, "bench", "thread_start_floor")
    with tempfile.TemporaryDirectory() as folder:
        params = os.path.join(folder, "setup.ini")
        with open(params, "w") as stream:
            for index in range(1, SETUP_PARAMETERS + 1):
                stream.write(f"[P{index}]\nFunctionName = Sequence\nNTLibraryName = {library}\n"
                             "GenerateNewVal = EachOccurrence\n")
        template = os.path.join(folder, "setup.txt")
        with open(template, "w") as stream:
            stream.write(" ".join(f"{{P{index}}}" for index in range(1, SETUP_PARAMETERS + 1)) + "\n")

        def setup_seconds(text):
            return float(re.search(r"set-up ([0-9.]+) s", text).group(1))

        seconds = {}
        for users in (100, 1000):
            seconds[users] = statistics.median(setup_seconds(host_summary(build, params, template, users, 1))
                                               for _ in range(SETUP_REPETITIONS))
        host, floor = [], []
        for _ in range(SETUP_FLOOR_REPETITIONS):
            floor.append(setup_seconds(subprocess.run([floor_binary, "10000"], stdout=subprocess.PIPE, text=True,
                                                      check=True).stdout))
            host.append(setup_seconds(host_summary(build, params, template, 10000, 1)))
        seconds[10000], floor_seconds = statistics.median(host), statistics.median(floor)
    report.ratio("zelvar-host set-up, 1,000 users over 100 (5 parameters)", seconds[1000] / seconds[100], 10.0,
                 detail=f"{seconds[100]:.3f} s for 100, {seconds[1000]:.3f} s for 1,000")
    report.ratio("zelvar-host set-up, 10,000 users x 5 parameters, over starting 10,000 threads",
                 seconds[10000] / floor_seconds, 1.3,
                 detail=f"{seconds[10000]:.2f} s vs floor {floor_seconds:.2f} s (medians of {len(host)}, in turn)")


def spin(_):
    total = 0
    for i in range(3_000_000):
        total += i
    return total


def machine_scaling():
    """How much work two processes that share nothing get done, against
    one: what the machine itself gives the two-user run at the moment."""
    def rate(processes):
        with multiprocessing.Pool(processes) as pool:
            pool.map(spin, range(processes))  # start-up, not timed
            start = time.perf_counter()
            pool.map(spin, range(processes * 4), chunksize=4)
            return processes * 4 / (time.perf_counter() - start)

    one = statistics.median(rate(1) for _ in range(3))
    two = statistics.median(rate(2) for _ in range(3))
    return two / one


def host(build, report):
    with tempfile.TemporaryDirectory() as folder:
        def template(count):
            path = os.path.join(folder, f"t{count}.txt")
            with open(path, "w") as stream:
                stream.write(" ".join(["{Seq}"] * count) + "\n")
            return path

        main, small, large = template(HOST_PLACEHOLDERS), template(10), template(100)
        rates = {1: [], 2: []}
        linear = {10: [], 100: []}
        for _ in range(HOST_REPETITIONS):
            for users in (1, 2):
                rates[users].append(host_rate(build, main, users, HOST_ITERATIONS))
            linear[10].append(host_rate(build, small, 1, LINEAR_ITERATIONS))
            linear[100].append(host_rate(build, large, 1, LINEAR_ITERATIONS))
    one, two = statistics.median(rates[1]), statistics.median(rates[2])
    t, _ = google(os.path.join(build, "bench", "plugin_bench"), "BM_SequenceGetValue")
    plugin_rate = 1e9 / t["BM_SequenceGetValue"]
    report.ratio("zelvar-host values/s per user over the plug-in's own", one / plugin_rate, 0.5, at_most=False,
                 detail=f"{one / 1e6:.1f} M/s in zelvar-host, {plugin_rate / 1e6:.1f} M/s GetValue alone")
    report.ratio("zelvar-host values/s, 2 users over 1", two / one, 1.8, at_most=False,
                 detail=f"{one / 1e6:.1f} M/s with 1, {two / 1e6:.1f} M/s with 2")
    report.info("the machine itself, 2 processes over 1", f"{machine_scaling():.2f}",
                "plain computation, nothing shared: the most the line above can show now")
    # Same iterations, 10 times the placeholders: the time should grow 10
    # times, so the time per value stays; the ratio is that of the times per
    # value.
    r10, r100 = statistics.median(linear[10]), statistics.median(linear[100])
    report.ratio("zelvar-host 10x placeholders: time / 10x", r10 / r100, 1.10,
                 detail=f"{r10 / 1e6:.1f} M values/s with 10, {r100 / 1e6:.1f} M/s with 100")
    host_setup(build, report)


def params(build, report):
    t, _ = google(os.path.join(build, "bench", "parameter_file_bench"), "ParameterFileLoad", repetitions=5)
    small, large = t["BM_ParameterFileLoad/10000"], t["BM_ParameterFileLoad/100000"]
    report.value("parameter file of 100,000 sections, load", f"{large / 1e9:.2f} s", "≤ 1 s", large <= 1e9,
                 "settar's loader and the engine's key rules")
    report.ratio("parameter file load: time per section, 100,000 over 10,000", (large / 100_000) / (small / 10_000),
                 2.0, detail=f"{small / 1e6:.0f} ms for 10,000, {large / 1e6:.0f} ms for 100,000")


def cached(build, name):
    """A variable of the build's CMake cache, or None."""
    with open(os.path.join(build, "CMakeCache.txt")) as stream:
        for line in stream:
            if line.startswith(f"{name}:"):
                return line.split("=", 1)[1].strip()
    return None


def json_from(command, name):
    """What a benchmark script prints on stdout, as JSON; exits with its
    stderr when it fails."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"{name} failed:\n{result.stderr}")
    return json.loads(result.stdout)


def python(build, report):
    interpreter = cached(build, "ZELVAR_PYTHON")
    if interpreter is None:
        report.info("Python package", "-", "not built: pybind11 or Python's development files missing")
        return
    t = json_from([interpreter, os.path.join(os.path.dirname(__file__), "python_bench.py"), build], "python_bench.py")
    report.ratio("Python user[name], EachOccurrence, over a pybind11 call", t["read_ns"] / t["floor_ns"], 1.5,
                 detail=f"{t['read_ns']:.0f} ns vs floor {t['floor_ns']:.0f} ns")
    report.info("the same with a second Python thread alive", f"{t['read_threaded_ns'] / t['floor_ns']:.2f}",
                f"{t['read_threaded_ns']:.0f} ns: each read hands the GIL over and takes the user's lock")
    report.ratio("a read through zelvar.locust, over the same through zelvar.User", t["locust_read_ns"] / t["user_read_ns"],
                 1.25, detail=f"{t['locust_read_ns']:.0f} ns vs {t['user_read_ns']:.0f} ns")


def hosting(build, report):
    t, _ = google(os.path.join(build, "bench", "hosting_bench"), "Hosting")
    for name, c, cxx in [("held (Once)", "BM_HostingCGetHeld", "BM_HostingCxxGetHeld"),
                         ("generating (EachOccurrence)", "BM_HostingCGet", "BM_HostingCxxGet")]:
        report.value(f"C interface over the C++ API, a {name} read", f"{t[c] - t[cxx]:+.1f} ns", "≤ 5 ns",
                     t[c] - t[cxx] <= 5.0, f"{t[c]:.1f} ns vs {t[cxx]:.1f} ns")
    floor, plugin_get, cxx = t["BM_HostingFloor"], t["BM_HostingPluginGetValue"], t["BM_HostingCxxGet"]
    report.info("C++ API over the plug-in's GetValue, generating", f"{cxx - plugin_get:+.1f} ns",
                f"{cxx:.1f} ns vs {plugin_get:.1f} ns")
    report.info("C interface, generating, vs call + strdup + strlen + free", f"{t['BM_HostingCGet'] / floor:.2f}",
                f"{t['BM_HostingCGet']:.1f} ns vs floor {floor:.1f} ns")


def node(_, report):
    t = json_from([os.path.join(os.path.dirname(__file__), "node", "run")], "bench/node/run")
    report.ratio("Node user.get(name), EachOccurrence, over a Node-API call", t["read_ns"] / t["floor_ns"], 1.3,
                 detail=f"{t['read_ns']:.0f} ns vs floor {t['floor_ns']:.0f} ns")
    report.info("the same of a held value (Once), over the floor", f"{t['held_ns'] / t['floor_ns']:.2f}",
                f"{t['held_ns']:.0f} ns: no generation, the C interface's read and the string alone")


def machine(load_before):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as stream:
        for line in stream:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load_after = os.getloadavg()[0]
    return (f"Taken {datetime.date.today().isoformat()} on {model}, {os.cpu_count()} CPUs "
            f"(load average {load_before:.2f} before, {load_after:.2f} after).")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    parts = sys.argv[2:] or ["plugin", "deque", "host", "params", "python", "hosting"]
    unknown = set(parts) - {"plugin", "deque", "host", "params", "python", "hosting", "node"}
    if unknown:
        sys.exit(f"unknown part: {', '.join(sorted(unknown))}")
    load_before = os.getloadavg()[0]
    report = Report()
    for part in parts:
        {"plugin": plugin, "deque": deque, "host": host, "params": params, "python": python,
         "hosting": hosting, "node": node}[part](build, report)
    text = report.markdown(machine(load_before))
    with open(os.path.join(build, "results.md"), "w") as stream:
        stream.write(text)
    print(f"\n{text.splitlines()[-1]}\nmarkdown table: {os.path.join(build, 'results.md')}")


if __name__ == "__main__":
    main()
