"""zelvar.locust in Locust's own runs: one process, a master with two
workers, and value functions that block. Every run is bounded in time and
sends only to a server on 127.0.0.1 that the test starts."""

import collections

import pytest

from locust_support import (RecordingServer, failure_rows, finish, free_port, locust_command, output, start,
                            stats_rows, write_parameters)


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


@pytest.mark.parametrize("blocking, held_up", [("1", False), ("0", True)])
def test_a_napping_function_holds_up_only_its_user_when_blocking(tmp_path, blocking, held_up):
    parameters = write_parameters(tmp_path)
    with RecordingServer() as server:
        process = start(locust_command("blocking.py", *headless(server, 3, 2)), tmp_path,
                        {"ZELVAR_TEST_PARAMS": parameters, "ZELVAR_TEST_BLOCKING": blocking,
                         "ZELVAR_TEST_NAP_MS": "300"}, "locust")
        finish([process])
    assert process.returncode == 0, output(tmp_path, "locust")
    rows = stats_rows(tmp_path)
    fast, slow = int(rows[("GET", "fast")]["Request Count"]), int(rows[("GET", "slow")]["Request Count"])
    # Napping 300 ms between 20 ms waits, the slow user makes about 3 requests
    # a second; the quick one, about 40 when nothing holds it up, and about
    # as many as the slow one when the nap holds the whole process.
    assert slow > 0
    if held_up:
        assert fast < 2 * slow, (fast, slow)
    else:
        assert fast > 4 * slow, (fast, slow)


def test_a_call_still_running_at_exit_ends_the_process_without_a_crash(tmp_path):
    parameters = write_parameters(tmp_path)
    with RecordingServer() as server:
        process = start(locust_command("blocking.py", *headless(server, 2, 2)), tmp_path,
                        {"ZELVAR_TEST_PARAMS": parameters, "ZELVAR_TEST_BLOCKING": "1",
                         "ZELVAR_TEST_NAP_MS": "60000", "ZELVAR_TEST_DRAIN_SECONDS": "1"}, "locust")
        finish([process], timeout=45)
    log = output(tmp_path, "locust")
    assert process.returncode == 0, log
    assert "still running" in log
    # The statistics were written out before the process ended.
    assert int(stats_rows(tmp_path)[("GET", "fast")]["Request Count"]) > 0
