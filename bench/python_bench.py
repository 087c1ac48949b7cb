#!/usr/bin/python3
"""A value read through the zelvar Python package, `user[name]`, against
its floor: a pybind11 call of the same shape that returns a new str of the
same length and does nothing else (bench/python_floor.cpp). Also the read
with a second Python thread alive (idle), when every read hands the GIL
over and takes the user's lock.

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
import sys
import tempfile
import threading
import timeit

REPEATS = 15
READS = 200_000


def measure(build):
    sys.path[:0] = [os.path.join(build, "python"), os.path.join(build, "bench")]
    import zelvar
    import zelvar_bench_floor

    with tempfile.TemporaryDirectory() as folder:
        params = os.path.join(folder, "params.ini")
        with open(params, "w") as stream:
            stream.write(f"[Fast]\nFunctionName = Fast\nNTLibraryName = {os.path.join(build, 'bench', 'libudf_bench.so')}"
                         "\nGenerateNewVal = EachOccurrence\n")
        with zelvar.User(zelvar.ParameterFile(params), live=True) as user:
            floor = zelvar_bench_floor.Floor()
            if user["Fast"] != floor["Fast"]:
                sys.exit(f"the floor returns {floor['Fast']!r}, the package {user['Fast']!r}")
            read, floor_read = (timeit.Timer("user['Fast']", globals={"user": user}),
                                timeit.Timer("floor['Fast']", globals={"floor": floor}))
            times = {"read": [], "floor": [], "read_threaded": []}
            for _ in range(REPEATS):
                times["read"].append(read.timeit(READS))
                times["floor"].append(floor_read.timeit(READS))
                idle = threading.Event()
                other = threading.Thread(target=idle.wait)
                other.start()
                times["read_threaded"].append(read.timeit(READS))
                idle.set()
                other.join()
    return {f"{name}_ns": statistics.median(values) / READS * 1e9 for name, values in times.items()}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(json.dumps(measure(sys.argv[1])))
