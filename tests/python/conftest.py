"""What the Python package's tests share: the fixtures' paths, which ctest
puts in the environment, and parameter files written in a test's own
temporary folder."""
import os
import subprocess

import pytest

HOST = os.environ["ZELVAR_HOST"]
PLUGIN = os.environ["ZELVAR_PLUGIN"]
BASIC = os.environ["ZELVAR_FIXTURE_BASIC"]
THROW = os.environ["ZELVAR_FIXTURE_THROW"]
HOST_VALUES = os.environ["ZELVAR_FIXTURE_HOST"]
DATA = os.environ["ZELVAR_FIXTURE_DATA"]
PYTHON_VALUES = os.environ["ZELVAR_FIXTURE_PYTHON"]
NOT_A_LIBRARY = os.environ["ZELVAR_FIXTURE_NOT_A_LIBRARY"]


def section(name, function, library, policy=None):
    text = f"[{name}]\nFunctionName = {function}\nNTLibraryName = {library}\n"
    if policy is not None:
        text += f"GenerateNewVal = {policy}\n"
    return text


@pytest.fixture
def params(tmp_path, monkeypatch):
    """write(text) -> the path of params.ini holding it, in the test's own
    folder, which is also the working directory: messages that name the
    file or the working directory read the same as zelvar-host's there."""
    monkeypatch.chdir(tmp_path)

    def write(text, name="params.ini"):
        (tmp_path / name).write_bytes(text.encode() if isinstance(text, str) else text)
        return name

    return write


def run_host(folder, template, *args):
    """zelvar-host run on params.ini in `folder`, with `template` as its
    template, bounded in time."""
    (folder / "request.txt").write_text(template)
    return subprocess.run([HOST, "run", "params.ini", "--template", "request.txt", "--output", "out.txt", *args],
                          cwd=folder, capture_output=True, text=True, timeout=60)
