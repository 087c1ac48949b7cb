#!/usr/bin/python3
"""A value read through the zelvar Python package, `user[name]`, against
its floor: a pybind11 call of the same shape that returns a new str of the
same length and does nothing else (bench/python_floor.cpp). Also the read
with a second Python thread alive (idle), when every read hands the GIL
over and takes the user's lock, and the same read through zelvar.locust
(measured in a process of its own, since importing Locust patches threads).

    /usr/bin/python3 bench/python_bench.py BUILD_DIR

BUILD_DIR is a build with the benchmarks (scripts/bench makes one). The
parameter is the benchmarks' Fast function, EachOccurrence in live mode:
every read calls it. Both sides run in turn, REPEATS times, and each side's
figure is the median of its repeats, so that a slow spell of a busy machine
lands on all. Prints one JSON object: nanoseconds per read for each.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import timeit

REPEATS = 15
READS = 200_000


def fast_parameters(folder, build):
    params = os.path.join(folder, "params.ini")
    with open(params, "w") as stream:
        stream.write(f"[Fast]\nFunctionName = Fast\nNTLibraryName = {os.path.join(build, 'bench', 'libudf_bench.so')}"
                     "\nGenerateNewVal = EachOccurrence\n")
    return params


def medians(timers):
    """Each timer's median time per read over REPEATS rounds, in ns, the
    timers taking turns within each round."""
    times = {name: [] for name in timers}
    for _ in range(REPEATS):
        for name, timer in timers.items():
            times[name].append(timer())
    return {f"{name}_ns": statistics.median(values) / READS * 1e9 for name, values in times.items()}


def measure(build):
    sys.path[:0] = [os.path.join(build, "python"), os.path.join(build, "bench")]
    import zelvar
    import zelvar_bench_floor

    with tempfile.TemporaryDirectory() as folder:
        with zelvar.User(zelvar.ParameterFile(fast_parameters(folder, build)), live=True) as user:
            floor = zelvar_bench_floor.Floor()
            if user["Fast"] != floor["Fast"]:
                sys.exit(f"the floor returns {floor['Fast']!r}, the package {user['Fast']!r}")
            read, floor_read = (timeit.Timer("user['Fast']", globals={"user": user}),
                                timeit.Timer("floor['Fast']", globals={"floor": floor}))

            def read_threaded():
                idle = threading.Event()
                other = threading.Thread(target=idle.wait)
                other.start()
                took = read.timeit(READS)
                idle.set()
                other.join()
                return took

            return medians({"read": lambda: read.timeit(READS), "floor": lambda: floor_read.timeit(READS),
                            "read_threaded": read_threaded})


def measure_locust(build):
    """A read through zelvar.locust's parameters against one through
    zelvar.User, in this process."""
    sys.path[:0] = [os.path.join(build, "python")]
    import types

    import zelvar
    import zelvar.locust

    events = types.SimpleNamespace(request=types.SimpleNamespace(fire=lambda **_: None))
    locust_user = types.SimpleNamespace(environment=types.SimpleNamespace(events=events))
    with tempfile.TemporaryDirectory() as folder:
        parameter_file = zelvar.ParameterFile(fast_parameters(folder, build))
        with zelvar.User(parameter_file, live=True) as user, \
                zelvar.locust.Parameters(locust_user, parameter_file, None, True) as values:
            user_read = timeit.Timer("user['Fast']", globals={"user": user})
            locust_read = timeit.Timer("values['Fast']", globals={"values": values})
            return medians({"user_read": lambda: user_read.timeit(READS),
                            "locust_read": lambda: locust_read.timeit(READS)})


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--locust":
        print(json.dumps(measure_locust(sys.argv[2])))
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    figures = measure(sys.argv[1])
    child = subprocess.run([sys.executable, __file__, "--locust", sys.argv[1]], capture_output=True, text=True)
    if child.returncode != 0:
        sys.exit(f"the zelvar.locust read failed:\n{child.stderr}")
    figures.update(json.loads(child.stdout))
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
