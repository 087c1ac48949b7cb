"""Parameter files made on several threads at once while a library's
load-time code is slow: the loads leave Python's own fault handling as they
found it, so a fault on another thread, during a load or after, is
reported by Python's faulthandler, not in the loads' name. Each case runs
in a Python process of its own, which the fault ends."""
import os
import subprocess
import sys

import pytest

from conftest import BASIC, section

SLOW = os.environ["ZELVAR_FIXTURE_LOAD_SLOW"]

# The slow library's load-time code says it has begun on one pipe, then
# waits for a byte on another.
SCRIPT = """
import faulthandler, os, sys, threading
import zelvar
faulthandler.enable()
begun, begun_end = os.pipe()
go_end, go = os.pipe()
os.environ["ZELVAR_TEST_LOAD_GATE"] = f"{begun_end} {go_end}"
slow = threading.Thread(target=lambda: zelvar.ParameterFile("slow.ini"), daemon=True)
slow.start()
os.read(begun, 1)
if sys.argv[1] == "after":
    other = threading.Thread(target=lambda: zelvar.ParameterFile("other.ini"))
    other.start()
    os.write(go, b"x")
    slow.join(30)
    other.join(30)
    assert not slow.is_alive() and not other.is_alive()
faulthandler._sigsegv()
"""


@pytest.mark.parametrize("when", ["during", "after"])
def test_a_fault_on_another_thread_reaches_pythons_faulthandler(params, tmp_path, when):
    params(section("P", "Abc", SLOW), "slow.ini")
    params(section("Q", "Abc", BASIC), "other.ini")
    done = subprocess.run([sys.executable, "-c", SCRIPT, when], cwd=tmp_path, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode != 0
    assert "Fatal Python error: Segmentation fault" in done.stderr
    assert "zelvar-host:" not in done.stderr
