"""The zelvar package as a host: files read and checked as zelvar-host run
reads them, the update policies, values, failures, closing, and threads."""
import ctypes
import os
import re
import subprocess
import sys
import threading
import time

import pytest

import zelvar
from conftest import (BASIC, DATA, HOST_VALUES, NOT_A_LIBRARY, PLUGIN, PYTHON_VALUES, THROW, run_host,
                      section)

# zelvar-host run's message for what the plug-in reports; the package must
# carry the same.
MESSAGE_CODE = 0x70030020
ERROR_CODE = -13650

# The plug-in's own policy table (tests/plugin/policy_test.cpp), through the
# package: the value function's calls after creation, then after each of
# user[P], user[P], next_iteration(), user[P], next_iteration(), user[P].
# Its rows that the file check refuses ("Each", "") are among the bad
# files below; engine mode 1 is not offered.
POLICIES = [
    (None, False, [0, 1, 1, 1, 1, 1, 1]),
    (None, True, [0, 1, 2, 2, 3, 3, 4]),
    ("EachOccurrence", True, [0, 1, 2, 2, 3, 3, 4]),
    ("EachIteration", False, [0, 1, 1, 2, 2, 3, 3]),
    ("eachITERATION", True, [1, 1, 1, 2, 2, 3, 3]),
    ("Once", False, [0, 1, 1, 1, 1, 1, 1]),
    ("ONCE", True, [1, 1, 1, 1, 1, 1, 1]),
]


@pytest.mark.parametrize("policy, live, calls", POLICIES)
def test_policies_call_the_function_when_the_plugin_says(params, policy, live, calls):
    parameter_file = zelvar.ParameterFile(params(section("P", "Counter", BASIC, policy)))
    # The library the plug-in calls: Counter's values number its calls.
    counted = ctypes.CDLL(BASIC)
    counted.FixtureReset()
    with zelvar.User(parameter_file, live=live) as user:
        steps = [lambda: None, lambda: user["P"], lambda: user["P"], user.next_iteration, lambda: user["P"],
                 user.next_iteration, lambda: user["P"]]
        for step, (action, expected) in enumerate(zip(steps, calls)):
            result = action()
            assert counted.FixtureCalls() == expected, f"step {step}"
            # The text handed out is the newest generation's.
            current = str(expected) if expected else None
            assert user.current("P") == current, f"step {step}"
            if isinstance(result, str):
                assert result == current, f"step {step}"


def test_no_value_is_none_and_an_empty_value_is_not(params):
    parameter_file = zelvar.ParameterFile(params(section("Null", "Null", BASIC) + section("Empty", "Empty", BASIC)))
    with zelvar.User(parameter_file) as user:
        assert (user["Null"], user.value_bytes("Null"), user.current("Null")) == (None, None, None)
        assert (user["Empty"], user.value_bytes("Empty"), user.current("Empty")) == ("", b"", "")


def test_bytes_that_are_not_utf8_are_kept(params):
    with zelvar.User(zelvar.ParameterFile(params(section("P", "NotText", HOST_VALUES)))) as user:
        raw = b"ab\xff\xc3\xa9\x01\xc3"
        assert user.value_bytes("P") == raw
        assert user["P"] == "ab\udcff\u00e9\x01\udcc3"
        assert user["P"].encode("utf-8", "surrogateescape") == raw


@pytest.mark.parametrize("function, library", [
    ("Throw", THROW),
    ("Abc", "libnowhere.so"),
    ("Nope", BASIC),
], ids=["throws", "library_not_found", "function_not_exported"])
def test_a_failed_generation_raises_with_zelvar_hosts_words(params, tmp_path, function, library):
    params(section("P", function, library, "EachOccurrence") + section("Q", "Abc", BASIC))
    host = run_host(tmp_path, "{P}\n")
    told = re.search(r"parameter P \(id 1\): (.*)\n", host.stderr)
    assert told, host.stderr
    with zelvar.User(zelvar.ParameterFile("params.ini")) as user:
        for _ in range(2):
            with pytest.raises(zelvar.GenerateFailed) as failed:
                user["P"]
            assert (failed.value.parameter, failed.value.message_code, failed.value.error_code,
                    failed.value.text) == ("P", MESSAGE_CODE, ERROR_CODE, told.group(1))
            assert str(failed.value) == "parameter P: " + told.group(1)
        # The user goes on.
        assert user["Q"] == "abc"


@pytest.mark.parametrize("live", [False, True])
def test_failures_while_creating_and_updating_are_handed_back(params, live):
    parameter_file = zelvar.ParameterFile(
        params(section("Q", "Abc", BASIC) + section("P", "Throw", THROW, "EachIteration")))
    with zelvar.User(parameter_file, live=live) as user:
        # Only live mode calls the functions as the objects are created.
        assert [failure.parameter for failure in user.creation_failures] == (["P"] if live else [])
        failures = user.next_iteration()
        assert [(failure.parameter, failure.error_code) for failure in failures] == [("P", ERROR_CODE)]
        assert user["Q"] == "abc"


@pytest.mark.parametrize("live", [False, True])
def test_failures_go_to_on_failure_and_reads_give_none(params, live):
    parameter_file = zelvar.ParameterFile(
        params(section("Q", "Abc", BASIC) + section("P", "Throw", THROW, "EachIteration")))
    told = []
    reader = []  # the user, once made: on_failure reads it again

    def on_failure(failure, seconds):
        assert seconds >= 0
        told.append((failure.parameter, failure.error_code, reader[0]["Q"] if reader else None))

    with zelvar.User(parameter_file, live=live, on_failure=on_failure) as user:
        reader.append(user)
        created = [("P", ERROR_CODE, None)] if live else []
        assert told == created
        assert [failure.parameter for failure in user.creation_failures] == [name for name, _, _ in created]
        assert user["P"] is None and user.value_bytes("P") is None
        assert [failure.parameter for failure in user.next_iteration()] == ["P"]
        # Each read and the update, told once each, after the calls are over.
        assert told == created + [("P", ERROR_CODE, "abc")] * 3
    with pytest.raises(TypeError, match="callable"):
        zelvar.User(parameter_file, on_failure=3)


def test_on_failure_that_raises_reaches_the_reader(params):
    parameter_file = zelvar.ParameterFile(params(section("P", "Throw", THROW)))

    def on_failure(failure, seconds):
        raise RuntimeError(f"told of {failure.parameter}")

    with zelvar.User(parameter_file, on_failure=on_failure) as user:
        with pytest.raises(RuntimeError, match="told of P"):
            user["P"]
        # The user was left whole: the next read fails and tells again.
        with pytest.raises(RuntimeError, match="told of P"):
            user["P"]


GOOD = section("P", "Abc", BASIC)

# Each file that zelvar-host run refuses with status 2, and the package
# with InputError: the same line. With a plug-in named, both load it.
BAD_FILES = {
    "missing_file": (None, None),
    "unknown_key": (GOOD + "GenerateNewVall = Once\n", None),
    "key_in_another_case": (GOOD + "functionname = Abc\n", None),
    "unknown_policy": (GOOD + "GenerateNewVal = Sometimes\n", None),
    "policy_cut_short": (GOOD + "GenerateNewVal = Each\n", None),
    "empty_policy": (GOOD + "GenerateNewVal =\n", None),
    "line_that_is_no_key": ("[P]\nFunctionName\n", None),
    "no_parameters": ("; nothing\n", None),
    "section_name_with_space": ("[Order Id]\nType = 1\n", None),
    "function_names_data": (section("P", "Greeting", DATA), None),
    "plugin_that_does_not_load": (GOOD, NOT_A_LIBRARY),
    "plugin_without_entry_points": (GOOD, BASIC),
}


@pytest.mark.parametrize("name", BAD_FILES)
def test_bad_input_is_refused_as_zelvar_host_run_refuses_it(params, tmp_path, name):
    text, plugin = BAD_FILES[name]
    if text is not None:
        params(text)
    host = run_host(tmp_path, "x\n", *(["--plugin", plugin] if plugin else []))
    assert host.returncode == 2, host.stderr
    with pytest.raises(zelvar.InputError) as refused:
        zelvar.ParameterFile("params.ini", plugin=plugin)
    assert isinstance(refused.value, ValueError)
    assert host.stderr == f"zelvar-host: {refused.value}\n"


def test_unknown_names_raise_key_error_naming_them(params):
    parameter_file = zelvar.ParameterFile(params(section("A", "Abc", BASIC) + section("B", "Empty", BASIC)))
    with pytest.raises(KeyError, match="'Nope'.*A, B"):
        zelvar.User(parameter_file, names=["B", "Nope"])
    with zelvar.User(parameter_file, names=["B"]) as user:
        assert user.names == ["B"]
        assert "A" not in user and "B" in user
        for unknown in ("A", "b", 1):
            with pytest.raises(KeyError, match=re.escape(repr(unknown))):
                user[unknown]
        # As a dict answers: what cannot be a key is a TypeError, never a
        # result with an exception set.
        assert 1 not in user
        for unhashable in ([1], {}):
            with pytest.raises(TypeError, match="unhashable"):
                unhashable in user
            with pytest.raises(TypeError, match="unhashable"):
                user[unhashable]
    with pytest.raises(ValueError, match="named twice"):
        zelvar.User(parameter_file, names=["A", "A"])


def test_a_closed_user_refuses_every_call_and_closes_again(params):
    user = zelvar.User(zelvar.ParameterFile(params(GOOD)))
    with user:
        assert user["P"] == "abc"
    assert user.closed
    user.close()
    for call in (lambda: user["P"], lambda: user.value_bytes("P"), lambda: user.current("P"), user.next_iteration):
        with pytest.raises(ValueError, match="^User is closed$"):
            call()


def test_the_package_names_what_it_holds(params):
    parameter_file = zelvar.ParameterFile(params(section("Z", "Abc", BASIC) + section("A", "Empty", BASIC)))
    assert parameter_file.names == ["Z", "A"]
    assert repr(parameter_file) == "zelvar.ParameterFile('params.ini')"
    user = zelvar.User(parameter_file, live=True)
    assert repr(user) == "<zelvar.User of 'params.ini': Z, A, live>"
    user.close()
    assert repr(user).endswith(", closed>")
    assert zelvar.__version__ == os.environ["ZELVAR_VERSION"]
    with pytest.raises(TypeError, match="ParameterFile, not 'params.ini'"):
        zelvar.User("params.ini")


def test_the_plugin_is_loaded_on_first_use_from_beside_the_package(params, tmp_path):
    params(GOOD)
    # A fresh process, whose working directory holds no plug-in.
    script = ("import zelvar\n"
              "def loaded(): return '/libzelvar.so' in open('/proc/self/maps').read()\n"
              "print(loaded())\n"
              "parameter_file = zelvar.ParameterFile('params.ini')\n"
              "print(loaded(), parameter_file.plugin)\n")
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    before, after = done.stdout.splitlines()
    assert before == "False"
    assert after.split(" ", 1)[0] == "True"
    assert os.path.samefile(after.split(" ", 1)[1], PLUGIN)


def run_threads(targets, timeout=30):
    threads = [threading.Thread(target=target) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout)
    assert not any(thread.is_alive() for thread in threads)


def test_threads_with_users_of_their_own_get_unique_values(params):
    # Tick numbers its calls across the process; in live mode, each read
    # is a call.
    parameter_file = zelvar.ParameterFile(params(section("T", "Tick", HOST_VALUES, "EachOccurrence")))
    reads, values = 500, []

    def user_thread():
        with zelvar.User(parameter_file, live=True) as user:
            values.extend(user["T"] for _ in range(reads))

    run_threads([user_thread] * 4)
    assert len(set(values)) == 4 * reads


def test_threads_sharing_a_user_take_turns(params):
    parameter_file = zelvar.ParameterFile(params(section("T", "Tick", HOST_VALUES, "EachOccurrence")))
    values = []
    with zelvar.User(parameter_file, live=True) as user:
        def reader():
            for _ in range(1000):
                values.append(user["T"])
                user.next_iteration()

        run_threads([reader] * 3)
    assert len(set(values)) == 3000


@pytest.fixture
def gate(tmp_path, monkeypatch):
    """Gate's files: `entered` appears once a thread is inside Gate, which
    returns once `opened` is made (or 10 s have passed)."""
    entered, opened = tmp_path / "entered", tmp_path / "open"
    monkeypatch.setenv("ZELVAR_TEST_ENTERED", str(entered))
    monkeypatch.setenv("ZELVAR_TEST_OPEN", str(opened))

    class Gate:
        def wait_until_entered(self):
            ticks = 0
            while not entered.exists() and ticks < 1000:
                time.sleep(0.01)
                ticks += 1
            assert entered.exists()

        def open(self):
            opened.mkdir()

    return Gate()


def in_thread(action, results):
    thread = threading.Thread(target=lambda: results.append(action()))
    thread.start()
    return thread


def test_a_blocked_call_holds_up_no_other_thread(params, gate):
    parameter_file = zelvar.ParameterFile(
        params(section("G", "Gate", PYTHON_VALUES, "EachOccurrence") + section("T", "Tick", HOST_VALUES)))
    blocked, other = zelvar.User(parameter_file, names=["G"]), zelvar.User(parameter_file, names=["T"])
    results = []
    waiting = in_thread(lambda: blocked["G"], results)
    gate.wait_until_entered()
    # Were the GIL held inside Gate, this user could not read.
    reading = in_thread(lambda: [other["T"] for _ in range(100)], results)
    reading.join(10)
    assert not reading.is_alive() and waiting.is_alive()
    gate.open()
    waiting.join(10)
    assert results[-1] == "through"


def test_close_waits_for_the_call_in_progress(params, gate):
    user = zelvar.User(zelvar.ParameterFile(params(section("G", "Gate", PYTHON_VALUES))))
    results = []
    waiting = in_thread(lambda: user["G"], results)
    gate.wait_until_entered()
    closing = in_thread(user.close, results)
    closing.join(0.3)
    assert closing.is_alive(), "close() went on while a call was inside the object"
    gate.open()
    waiting.join(10)
    closing.join(10)
    assert set(results) == {"through", None} and user.closed
