"""wrk for a few seconds against the example's server, on 127.0.0.1, with a
script of zelvar.wrk: the server sees the values, a Once value is one per
thread, an EachIteration value is new at every request, and failed
generations and reads without a value are counted in done(). Then the
errors a script meets at its start. Run by tests/wrk/run, with the
fixtures' paths and LUA_PATH in the environment.

    python3 wrk_test.py EXAMPLE_SERVER
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

SERVER = sys.argv[1]
HOST_VALUES = os.environ["ZELVAR_FIXTURE_HOST"]
THROW = os.environ["ZELVAR_FIXTURE_THROW"]
BASIC = os.environ["ZELVAR_FIXTURE_BASIC"]
THREADS = 2


def section(name, function, library, policy=None):
    text = f"[{name}]\nFunctionName = {function}\nNTLibraryName = {library}\n"
    return text + (f"GenerateNewVal = {policy}\n" if policy else "")


PARAMS = (section("Token", "Tick", HOST_VALUES, "Once") + section("Order", "Tick", HOST_VALUES, "EachIteration")
          + section("Broken", "Throw", THROW, "EachOccurrence") + section("Nothing", "Null", BASIC))

SCRIPT = """
local zelvar_wrk = require("zelvar.wrk")
zelvar_wrk.script {
  params = "params.ini",
  request = zelvar_wrk.%s,
}
"""
# The run's script: each thread writes its user's first values, Token and
# Order, to first.txt, and done() prints wrk's count of responses and of
# the connections it dropped, with any request they had sent.
RUN = """
local zelvar_wrk = require("zelvar.wrk")
zelvar_wrk.script {
  params = "params.ini",
  request = zelvar_wrk.%s,
  init = function(args, user)
    local out = assert(io.open("first.txt", "a"))
    out:write(user:current("Token"), " ", user:current("Order"), "\\n")
    out:close()
  end,
  done = function(summary)
    local errors = summary.errors
    io.write(string.format("wrk: %%d responses, %%d dropped\\n", summary.requests,
      errors.connect + errors.read + errors.write))
  end,
}
"""
HTTP = ('http { path = "/o/{Order}?t={Token}&b={Broken}&n={Nothing}", headers = { ["X-Token"] = "{Token}" }, '
        'body = \'{{"order": {Order}}}\' }')


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wrk(folder, port, script, seconds, environment=None):
    with open(os.path.join(folder, "script.lua"), "w") as out:
        out.write(script)
    return subprocess.run(["wrk", f"-t{THREADS}", f"-c{THREADS}", f"-d{seconds}s", "-s", "script.lua",
                           f"http://127.0.0.1:{port}/"], cwd=folder, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **(environment or {})))


def serve(folder, scripts, seconds):
    """Runs wrk with each script against the example's server on a port of
    its own: wrk's results, and what the server recorded."""
    port = free_port()
    record = os.path.join(folder, "record.jsonl")
    server = subprocess.Popen([sys.executable, SERVER, str(port), "--record", record])
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                break
            except OSError:
                assert time.monotonic() < deadline, "the server did not listen within 30 s"
                time.sleep(0.1)
        runs = [wrk(folder, port, script, seconds, environment) for script, environment in scripts]
    finally:
        server.terminate()
        server.wait(30)
    with open(record) as lines:
        return runs, port, [json.loads(line) for line in lines]


def check_run(folder):
    (done,), port, seen = serve(folder, [(RUN % HTTP, None)], 3)
    assert done.returncode == 0, done.stdout + done.stderr
    told = re.search(r"^zelvar: (\d+) iterations, 2 parameters", done.stdout, re.M)
    assert told, done.stdout
    iterations = int(told.group(1))
    responses, dropped = map(int, re.search(r"^wrk: (\d+) responses, (\d+) dropped$", done.stdout, re.M).groups())
    # Broken (each occurrence) fails at its one read of each request; Nothing
    # gives no value at each.
    assert f"zelvar: Broken: {iterations} failed generations, 0 without a value\n" in done.stdout, done.stdout
    assert f"zelvar: Nothing: 0 failed generations, {iterations} without a value\n" in done.stdout, done.stdout
    assert re.search(r"^zelvar:   first: parameter Broken \(id 3\): .*the function threw", done.stdout, re.M)

    # An iteration is a request sent: the server records each request before
    # it answers, and wrk may stop with one request a connection sent but
    # not yet answered (one connection a thread here).
    assert 0 < responses <= len(seen) <= iterations <= responses + THREADS + dropped, \
        (responses, len(seen), iterations, dropped)
    tokens, orders, first = {}, [], {}
    for request in seen:
        match = re.fullmatch(r"/o/(\d+)\?t=(\d+)&b=&n=", request["path"])
        assert match, request
        order, token = match.groups()
        assert request["headers"]["X-Token"] == token, request
        assert request["body"] == f'{{"order": {order}}}', request
        assert request["headers"]["Host"] == f"127.0.0.1:{port}", request
        tokens.setdefault(request["connection"], set()).add(token)
        orders.append(order)
        first.setdefault(token, order)
    # One Once value per connection, and as many as threads: each thread is
    # one user, with one connection here.
    assert all(len(values) == 1 for values in tokens.values()), tokens
    assert len(set().union(*tokens.values())) == THREADS, tokens
    # Tick numbers its calls across the process: a new order every request.
    assert len(set(orders)) == len(orders), "an order number went out twice"
    assert not set(orders) & set().union(*tokens.values())
    # Each thread's first request carries the values its user was made with,
    # the first thread's too, whose request() wrk also calls to check the
    # text before it sends any.
    with open(os.path.join(folder, "first.txt")) as lines:
        made = dict(line.split() for line in lines)
    assert first == made, (first, made)
    return iterations, len(seen)


# A script that cannot start, or reads a name the file lacks: wrk says why in
# one line, exits 1 and sends nothing.
STARTS = {
    "unknown name in the request": (SCRIPT % 'template("GET /{Ordr} HTTP/1.1\\r\\n\\r\\n")', None,
                                    'unknown parameter "Ordr"; known: Token, Order, Broken, Nothing'),
    "unknown name read": (SCRIPT.replace("zelvar_wrk.%s", 'function(value) return "GET /" .. value("Ordr") end'), None,
                          'reads unknown parameter "Ordr"; known: Token, Order, Broken, Nothing'),
    "bad template": (SCRIPT % 'template("GET /{Order HTTP/1.1\\r\\n\\r\\n")', None, "unclosed '{'"),
    "missing parameter file": (SCRIPT.replace('"params.ini"', '"nowhere.ini"') % HTTP, None, "nowhere.ini"),
    "library not found": (SCRIPT % HTTP, {"ZELVAR_HOSTING_LIBRARY": "/nowhere/libzelvar-hosting.so.0"},
                          "cannot load /nowhere/libzelvar-hosting.so.0 (named by ZELVAR_HOSTING_LIBRARY)"),
}


def check_starts(folder):
    runs, _, seen = serve(folder, [(script, environment) for script, environment, _ in STARTS.values()], 1)
    for name, (_, _, message), done in zip(STARTS, STARTS.values(), runs):
        assert done.returncode == 1, (name, done.stdout, done.stderr)
        assert re.fullmatch(r"zelvar(\.wrk)?: .*\n", done.stderr) and message in done.stderr, (name, done.stderr)
    assert seen == [], seen


with tempfile.TemporaryDirectory(prefix="zelvar-wrk-test.") as folder:
    with open(os.path.join(folder, "params.ini"), "w") as out:
        out.write(PARAMS)
    iterations, seen = check_run(folder)
    check_starts(folder)
print(f"wrk: {iterations} iterations, {seen} requests seen by the server; start errors: {len(STARTS)}")
