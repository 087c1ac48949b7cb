"""zelvar.locust in Locust's own runs: one process, a master with two
workers, and value functions that block. Every run is bounded in time and
sends only to a server on 127.0.0.1 that the test starts."""

import collections
import os
import signal
import subprocess

import pytest

from locust_support import (RecordingServer, failure_rows, finish, free_port, locust_command, output, start,
                            stats_rows, wait_until, write_parameters)


def headless(server, seconds, users):
    return ["--headless", "--host", server.url, "-u", str(users), "-r", str(users), "-t", f"{seconds}s",
            "--csv", "run", "--exit-code-on-error", "0"]


def by_user(requests):
    users = collections.defaultdict(list)
    for headers in requests:
        users[headers["X-User"]].append(headers)
    return users


def assert_policies_held(requests):
    users = by_user(requests)
    for sent in users.values():
        assert len({headers["X-Kept"] for headers in sent}) == 1, "a Once value changed within a user"
        turns = [headers["X-Turn"] for headers in sent]
        assert len(set(turns)) == len(turns), "an EachIteration value repeated across task calls"
        assert all(headers["X-Turn-Again"] == headers["X-Turn"] for headers in sent), \
            "an EachIteration value changed within a task call"
        assert {headers["X-Broken"] for headers in sent} == {"None"}
        each = [headers["X-Each"] for headers in sent] + [headers["X-Each-Again"] for headers in sent]
        assert len(set(each)) == len(each), "an EachOccurrence value repeated across reads"
    return users


def assert_failures_reported(folder, parameters):
    """Every task call reads its Broken parameter, which always fails, before
    it sends: each failure is a zelvar request that failed, with the
    plug-in's text, and there are at least as many as requests sent. (The
    CSV is Locust's last snapshot, taken each second: the server has seen
    more.)"""
    rows = stats_rows(folder)
    counts = [int(rows[("zelvar", name)]["Request Count"]) for name in parameters]
    assert [int(rows[("zelvar", name)]["Failure Count"]) for name in parameters] == counts
    assert all(counts) and sum(counts) >= int(rows[("GET", "values")]["Request Count"]), counts
    errors = {row["Name"]: row["Error"] for row in failure_rows(folder) if row["Method"] == "zelvar"}
    assert set(errors) == set(parameters) and all("Throw" in error for error in errors.values()), errors


def test_one_process_sends_values_and_reports_failures(tmp_path):
    parameters = write_parameters(tmp_path)
    with RecordingServer() as server:
        process = start(locust_command("values.py", *headless(server, 3, 3)), tmp_path,
                        {"ZELVAR_TEST_PARAMS": parameters}, "locust")
        finish([process])
    assert process.returncode == 0, output(tmp_path, "locust")
    users = assert_policies_held(server.requests)
    assert len(users) == 3
    kept = {sent[0]["X-Kept"] for sent in users.values()}
    assert len(kept) == 3, "users shared a Once value that the function made unique"
    assert {headers["X-Place"] for headers in server.requests} == {"0/1"}
    assert_failures_reported(tmp_path, ["Broken0"])


def test_master_and_two_workers(tmp_path):
    parameters = write_parameters(tmp_path)
    port = free_port()
    environment = {"ZELVAR_TEST_PARAMS": parameters}
    processes = []
    with RecordingServer() as server:
        try:
            processes.append(start(
                locust_command("values.py", *headless(server, 4, 4), "--master", "--master-bind-host", "127.0.0.1",
                               "--master-bind-port", str(port), "--expect-workers", "2"),
                tmp_path, environment, "master"))
            for index in range(2):
                processes.append(start(
                    locust_command("values.py", "--worker", "--master-host", "127.0.0.1", "--master-port", str(port),
                                   "--exit-code-on-error", "0"),
                    tmp_path, environment, f"worker{index}"))
            finish(processes)
        finally:
            for process in processes:
                if process.poll() is None:
                    process.kill()
                    process.wait()
    logs = {name: output(tmp_path, name) for name in ("master", "worker0", "worker1")}
    assert [process.returncode for process in processes] == [0, 0, 0], logs
    assert_policies_held(server.requests)
    places = collections.Counter(headers["X-Place"] for headers in server.requests)
    assert set(places) == {"0/2", "1/2"}, places
    assert_failures_reported(tmp_path, ["Broken0", "Broken1"])


def master_command(locustfile, server, port, *arguments):
    return locust_command(locustfile, "--headless", "--host", server.url, "--csv", "run", "--exit-code-on-error", "0",
                          "--master", "--master-bind-host", "127.0.0.1", "--master-bind-port", str(port), *arguments)


def worker_command(locustfile, port):
    return locust_command(locustfile, "--worker", "--master-host", "127.0.0.1", "--master-port", str(port))


def kill_all(processes):
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.wait()


def refused_file(folder):
    """A parameter file with a typo in a policy, and the line zelvar-host run
    refuses it with."""
    path = os.path.join(folder, "typo.ini")
    with open(path, "w") as file:
        file.write(f"[P]\nFunctionName = Sequence\nNTLibraryName = {os.environ['ZELVAR_FIXTURE_LOCUST']}\n"
                   f"GenerateNewVal = EachTime\n")
    (folder / "request.txt").write_text("{P}\n")
    host = subprocess.run([os.environ["ZELVAR_HOST"], "run", path, "--template", "request.txt"], cwd=folder,
                          capture_output=True, text=True, timeout=60)
    assert host.returncode == 2, host.stderr
    return path, host.stderr.removeprefix("zelvar-host: ").rstrip("\n")


def assert_refused_once(folder, log, path, message):
    """The refusal is one zelvar failure named after the file, carrying the
    message, and one line of the log; no user's traceback."""
    assert [(row["Method"], row["Name"], row["Error"], row["Occurrences"]) for row in failure_rows(folder)] == \
        [("zelvar", path, f"InputError({message!r})", "1")]
    assert log.count(f"zelvar: {message}\n") == 1, log
    assert "Traceback" not in log, log


def test_a_refused_file_fails_the_run_at_once(tmp_path):
    path, message = refused_file(tmp_path)
    with RecordingServer() as server:
        # The run would take two minutes: it must end well before, on the
        # refusal, or finish() fails it.
        process = start(locust_command("values.py", *headless(server, 120, 3)), tmp_path,
                        {"ZELVAR_TEST_PARAMS": path}, "locust")
        finish([process])
    log = output(tmp_path, "locust")
    assert process.returncode == 1, log  # though --exit-code-on-error is 0
    assert server.requests == []
    assert_refused_once(tmp_path, log, path, message)


def test_a_file_refused_by_the_workers_fails_the_master_once(tmp_path):
    path, message = refused_file(tmp_path)
    port = free_port()
    processes = []
    with RecordingServer() as server:
        try:
            processes.append(start(master_command("places.py", server, port, "-u", "4", "-r", "4", "-t", "120s",
                                                  "--expect-workers", "2"),
                                   tmp_path, {"ZELVAR_TEST_PARAMS": path}, "master"))
            for index in range(2):
                processes.append(start(worker_command("places.py", port), tmp_path, {"ZELVAR_TEST_PARAMS": path},
                                       f"worker{index}"))
            finish(processes)
        finally:
            kill_all(processes)
    log = output(tmp_path, "master")
    assert processes[0].returncode == 1, log
    assert server.requests == []
    # Each worker logs it; the master counts it once.
    assert_refused_once(tmp_path, log, path, message)


def test_workers_that_come_and_go_never_send_a_value_twice(tmp_path):
    """Two workers start the test; one is killed, a replacement and a late
    joiner take the two places left, and a fifth worker, finding none, runs
    no user and fails the test. (Locust gives users to a worker that joins
    a running test when it rebalances, and only when no spawning is under
    way: each worker joins once the spawning that the last change caused
    has ended.)"""
    parameters = write_parameters(tmp_path)
    port = free_port()
    environment = {"ZELVAR_TEST_PARAMS": parameters}
    processes = []

    with RecordingServer() as server:
        def places_sent():
            return {headers["X-Place"] for headers in list(server.requests)}

        def spawnings_ended():
            log = output(tmp_path, "master")
            return log.count("All users spawned") + log.count("Spawning is complete")

        def join(name):
            processes.append(start(worker_command("places.py", port), tmp_path, environment, name))
            return processes[-1]

        try:
            master = start(master_command("places.py", server, port, "-u", "10", "-r", "10", "-t", "300s",
                                          "--expect-workers", "2", "--zelvar-places", "4", "--enable-rebalancing",
                                          "--loglevel", "INFO"),  # says when a spawning has ended
                           tmp_path, environment, "master")
            processes.append(master)
            join("first")
            killed = join("killed")
            wait_until(lambda: places_sent() >= {"0/4", "1/4"} and spawnings_ended() >= 1, "both first workers send")
            ended = spawnings_ended()
            killed.kill()
            killed.wait()
            wait_until(lambda: "setting state to missing" in output(tmp_path, "master") and spawnings_ended() > ended,
                       "the master gives the killed worker's users to the other")
            ended = spawnings_ended()
            join("replacement")
            wait_until(lambda: "2/4" in places_sent() and spawnings_ended() > ended, "the replacement sends")
            ended = spawnings_ended()
            join("late")
            wait_until(lambda: "3/4" in places_sent() and spawnings_ended() > ended, "the late joiner sends")
            refused = join("refused")
            wait_until(lambda: "has no place" in output(tmp_path, "refused"), "the fifth worker is refused")
            master.send_signal(signal.SIGTERM)  # ends the test: the master stops its workers
            finish([process for process in processes if process is not killed])
        finally:
            kill_all(processes)

    log = output(tmp_path, "master")
    assert master.returncode == 1, log
    orders = collections.Counter(headers["X-Order"] for headers in server.requests)
    assert [order for order, sent in orders.items() if sent > 1] == []
    # Each worker stepped by the count, from 1001 + its own place.
    for headers in server.requests:
        index, count = map(int, headers["X-Place"].split("/"))
        assert (int(headers["X-Order"]) - 1001) % count == index, headers
    assert places_sent() == {"0/4", "1/4", "2/4", "3/4"}
    assert str(refused.pid) not in {headers["X-Worker"] for headers in server.requests}
    errors = [(row["Method"], row["Name"]) for row in failure_rows(tmp_path)]
    assert errors == [("zelvar", "worker place")], errors


@pytest.mark.parametrize("blocking", [True, False])
def test_a_napping_function_holds_up_only_its_user_when_blocking(tmp_path, blocking):
    parameters = write_parameters(tmp_path)
    gate = tmp_path / "gate"
    gate.mkdir()
    with RecordingServer() as server:
        def quick_sent():
            return sum(1 for headers in list(server.requests) if "X-Turn" in headers)

        process = start(locust_command("blocking.py", *headless(server, 300, 2)), tmp_path,
                        {"ZELVAR_TEST_PARAMS": parameters, "ZELVAR_TEST_BLOCKING": str(int(blocking)),
                         "ZELVAR_TEST_GATE": str(gate)}, "locust")
        try:
            wait_until((gate / "napping").exists, "the nap starts")
            during = quick_sent()
            if blocking:
                # The quick user goes on while the nap lasts.
                wait_until(lambda: quick_sent() >= during + 5, "the quick user sends during the nap")
            else:
                # The nap holds the whole process: nothing but a request
                # already on its way when the nap began comes in, however
                # long the test waits.
                subprocess.run(["sleep", "1"], check=True)
                assert quick_sent() <= during + 1
            (gate / "release").touch()
            wait_until(lambda: any("X-Nap" in headers for headers in list(server.requests)), "the nap ends")
        finally:
            (gate / "release").touch()
            process.send_signal(signal.SIGTERM)
            finish([process])
    assert process.returncode == 0, output(tmp_path, "locust")


def test_a_call_still_running_at_exit_ends_the_process_without_a_crash(tmp_path):
    parameters = write_parameters(tmp_path)
    gate = tmp_path / "gate"
    gate.mkdir()
    with RecordingServer() as server:
        process = start(locust_command("blocking.py", *headless(server, 300, 2)), tmp_path,
                        {"ZELVAR_TEST_PARAMS": parameters, "ZELVAR_TEST_BLOCKING": "1",
                         "ZELVAR_TEST_GATE": str(gate), "ZELVAR_TEST_DRAIN_SECONDS": "1"}, "locust")
        try:
            wait_until((gate / "napping").exists, "the nap starts")
            wait_until(lambda: any("X-Turn" in headers for headers in list(server.requests)),
                       "the quick user sends")
        finally:
            # The nap is never let go: the test ends with the call under way.
            process.send_signal(signal.SIGTERM)
            finish([process])
    log = output(tmp_path, "locust")
    assert process.returncode == 0, log
    assert "still running" in log
    # The statistics were written out before the process ended.
    assert int(stats_rows(tmp_path)[("GET", "fast")]["Request Count"]) > 0
