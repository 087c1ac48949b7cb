"""zelvar's parameters in a Locust load test.

    from locust import HttpUser, task
    import zelvar.locust

    class Shopper(HttpUser):
        def on_start(self):
            self.values = zelvar.locust.parameters(self, "params.ini")

        @task
        @zelvar.locust.iteration
        def order(self):
            self.client.post("/orders", json={"id": self.values["OrderId"]})

A failed generation shows in Locust's own statistics, failures table and
CSV as a request of type "zelvar" named after the parameter; the read then
gives None and the task goes on.

Importing this module also:
  - mends the empty version of Debian's Locust package, without which a
    master takes every worker for a "pre 2.0" one and waits for it forever;
  - tells each process which Locust worker it is, before the plug-in loads,
    in ZELVAR_WORKER_INDEX (from 0) and ZELVAR_WORKER_COUNT, so that a value
    function can keep a per-process sequence unique across workers.
"""

import atexit
import functools
import gc
import io
import logging
import os
import subprocess
import sys
import time

import gevent
import gevent.event
import gevent.threadpool
import locust
import locust.runners
from locust import events

import zelvar

__all__ = ["parameters", "iteration", "Parameters", "REQUEST_TYPE", "WORKER_INDEX", "WORKER_COUNT"]

REQUEST_TYPE = "zelvar"
WORKER_INDEX = "ZELVAR_WORKER_INDEX"
WORKER_COUNT = "ZELVAR_WORKER_COUNT"

# How long a worker waits for the master to say where it stands before its
# first user loads the plug-in, and how long an ending process waits for
# value functions still running on the blocking pool.
PLACE_WAIT_SECONDS = 10.0
DRAIN_SECONDS = 5.0

_logger = logging.getLogger(__name__)


# -- Debian's Locust version ---------------------------------------------------

# Debian's build of Locust 2.12.1 ships `version = ''`. A worker announces
# its version when it connects and the master turns away an empty one as a
# "pre 2.0" worker, so distributed mode never starts. runners.py and the
# command line bound the name when they were imported, so each copy is mended.
_DEBIAN_LOCUST_VERSION = "2.12.1"
_VERSION_HOLDERS = (
    ("locust", "__version__"),
    ("locust.runners", "__version__"),
    ("locust.main", "version"),
    ("locust.argument_parser", "version"),
    ("locust.web", "version"),
)


def _packaged_locust_version():
    """The Debian package's upstream version, or the one Debian ships today."""
    try:
        answer = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version}", "python3-locust"],
            capture_output=True, text=True, timeout=10, check=True,
        )
    except (OSError, subprocess.SubprocessError):
        return _DEBIAN_LOCUST_VERSION
    upstream = answer.stdout.strip().split(":")[-1].split("-")[0]
    return upstream or _DEBIAN_LOCUST_VERSION


def _mend_locust_version():
    if locust.__version__:
        return
    version = _packaged_locust_version()
    for module_name, attribute in _VERSION_HOLDERS:
        module = sys.modules.get(module_name)
        if module is not None and getattr(module, attribute, None) == "":
            setattr(module, attribute, version)


_mend_locust_version()


# -- which worker this process is ----------------------------------------------

_PLACE_MESSAGE = "zelvar_place"
_placed = gevent.event.Event()


@events.init.add_listener
def _on_init(environment, **_):
    runner = environment.runner
    if isinstance(runner, locust.runners.MasterRunner):
        environment.events.test_start.add_listener(_tell_workers_their_place)
    elif isinstance(runner, locust.runners.WorkerRunner):
        runner.register_message(_PLACE_MESSAGE, _take_place)
    else:
        _settle_place(os.environ.get(WORKER_INDEX, "0"), os.environ.get(WORKER_COUNT, "1"))


def _tell_workers_their_place(environment, **_):
    # Fired before the master sends the first spawn message, and messages to
    # a worker arrive in order: each worker knows its place before its first
    # user starts. Places are counted among the workers taking part, so
    # they stay dense when a worker has left and another joined.
    runner = environment.runner
    workers = sorted(runner.clients.ready + runner.clients.spawning + runner.clients.running,
                     key=lambda worker: runner.get_worker_index(worker.id))
    for index, worker in enumerate(workers):
        runner.send_message(_PLACE_MESSAGE, {"index": index, "count": len(workers)}, client_id=worker.id)


def _take_place(environment, msg, **_):
    _settle_place(str(msg.data["index"]), str(msg.data["count"]))


def _settle_place(index, count):
    """Sets the variables once: value functions read them when they load."""
    if _placed.is_set():
        return
    os.environ[WORKER_INDEX] = index
    os.environ[WORKER_COUNT] = count
    _placed.set()


def _await_place(locust_user):
    if isinstance(locust_user.environment.runner, locust.runners.WorkerRunner) and not _placed.is_set():
        if not _placed.wait(PLACE_WAIT_SECONDS):
            _logger.warning("zelvar: the master said nothing of this worker's place within %g s; %s and %s stay unset",
                            PLACE_WAIT_SECONDS, WORKER_INDEX, WORKER_COUNT)
            _placed.set()


# -- value functions that block ------------------------------------------------

# The blocking calls run on a pool of their own, not on the hub's: the hub's
# pool also resolves host names, which a stuck value function would then
# stall for every user. It grows with the blocking users, so that one user's
# stuck call never waits behind another's.
_pool = None
_blocking_users = 0


def _join_pool():
    global _pool, _blocking_users
    _blocking_users += 1
    if _pool is None:
        _pool = gevent.threadpool.ThreadPool(_blocking_users)
    elif _pool.maxsize < _blocking_users:
        _pool.maxsize = _blocking_users


def _leave_pool():
    global _blocking_users
    _blocking_users -= 1


def _drain(exit_code):
    """Waits, within DRAIN_SECONDS, for the value functions still running on
    the pool. One that outlives the wait would run on while the interpreter
    and the plug-in are torn down beneath it, so the process then ends at
    once, with `exit_code`, skipping the tear-down."""
    if _pool is None:
        return
    deadline = time.monotonic() + DRAIN_SECONDS
    while _pool.task_queue.unfinished_tasks and time.monotonic() < deadline:
        gevent.sleep(0.01)
    if _pool.task_queue.unfinished_tasks:
        print(f"zelvar: a value function was still running {DRAIN_SECONDS:g} s after the test ended; "
              f"ending the process without clean-up", file=sys.stderr)
        _flush_open_files()
        os._exit(exit_code)


def _flush_open_files():
    # The tear-down that os._exit skips is what would write out what open
    # files still buffer: Locust's CSV files are flushed every ten seconds
    # only and never closed.
    for candidate in gc.get_objects():
        if isinstance(candidate, io.IOBase) and not candidate.closed:
            try:
                candidate.flush()
            except (OSError, ValueError):
                pass


events.quit.add_listener(lambda exit_code, **_: _drain(exit_code))
# Outside Locust's command line no quit event comes; the status is unknown
# then, and a call left running is a fault of the run.
atexit.register(_drain, 1)


# -- one Locust user's parameters ----------------------------------------------

_files = {}


def _parameter_file(path):
    """One ParameterFile per file per process, read on first use."""
    key = os.path.abspath(path)
    if key not in _files:
        _files[key] = zelvar.ParameterFile(key)
    return _files[key]


class Parameters:
    """A zelvar.User for one Locust user, whose failed generations go to
    Locust's statistics as failed requests. Reads give what zelvar.User's
    give, or None after a failure. Used by its Locust user's greenlet only."""

    def __init__(self, locust_user, user, blocking):
        self._events = locust_user.environment.events
        self._user = user
        self._blocking = blocking
        self._pending = None  # the last blocking call, maybe still under way
        self._iterating = False
        self._closed = False

    @property
    def names(self):
        return self._user.names

    def __contains__(self, name):
        return name in self._user

    def __getitem__(self, name):
        """The value of `name`, generated when its policy calls for it."""
        return self._read(self._user.__getitem__, name)

    def value_bytes(self, name):
        """The same, as bytes."""
        return self._read(self._user.value_bytes, name)

    def current(self, name):
        """The value `name` holds, never generated."""
        return self._call(self._user.current, name)

    def next_iteration(self):
        """The per-iteration update of every parameter. Returns the failures,
        which went to Locust's statistics already."""
        start = time.perf_counter()
        failures = self._call(self._user.next_iteration)
        self._report(failures, start)
        return failures

    def close(self):
        """Releases the objects; a blocking call under way keeps them until
        it returns. Closing twice does nothing."""
        if self._closed:
            return
        self._closed = True
        if self._blocking:
            _leave_pool()
        user = self._user
        if self._pending is not None and not self._pending.ready():
            self._pending.rawlink(lambda _: user.close())
        else:
            user.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _begin_iteration(self):
        if self._iterating:
            self.next_iteration()
        self._iterating = True

    def _call(self, function, *args):
        if self._closed:
            raise ValueError("User is closed")  # as a closed zelvar.User says
        if not self._blocking:
            return function(*args)
        # The pending call holds the objects, so a user killed while it
        # waits leaves them whole for the call to finish with.
        self._pending = _pool.spawn(function, *args)
        return self._pending.get()

    def _read(self, function, name):
        start = time.perf_counter()
        try:
            return self._call(function, name)
        except zelvar.GenerateFailed as failure:
            self._report((failure,), start)
            return None

    def _report(self, failures, start):
        milliseconds = (time.perf_counter() - start) * 1000
        for failure in failures:
            self._events.request.fire(request_type=REQUEST_TYPE, name=failure.parameter,
                                      response_time=milliseconds, response_length=0, response=None,
                                      context={}, exception=failure)


def parameters(locust_user, path, names=None, live=False, blocking=False):
    """The parameters of the file at `path` (or those in `names`) for
    `locust_user`, a Locust User; make them in its on_start.

    `live` creates the objects in live mode. `blocking` runs every plug-in
    call on a thread of its own with the GIL released, so that a value
    function that blocks holds up only this user. The file is read once per
    process; the plug-in loads on the first call, after this worker learnt
    its place. zelvar.InputError for a bad file, KeyError for a name it
    lacks."""
    _await_place(locust_user)
    parameter_file = _parameter_file(path)
    start = time.perf_counter()  # live objects make their first values now
    if blocking:
        _join_pool()
        try:
            user = _pool.spawn(zelvar.User, parameter_file, names=names, live=live).get()
        except BaseException:
            _leave_pool()
            raise
    else:
        user = zelvar.User(parameter_file, names=names, live=live)
    made = Parameters(locust_user, user, blocking)
    made._report(user.creation_failures, start)
    locust_user.__dict__.setdefault("_zelvar_parameters", []).append(made)
    return made


def iteration(task):
    """Makes each call of `task` one iteration of its Locust user: before
    every call but the first, every parameter set the user made takes its
    per-iteration update, as zelvar-host run does between iterations. For
    tasks of a User and of a TaskSet alike."""

    @functools.wraps(task)
    def one_iteration(owner, *args, **kwargs):
        locust_user = owner.user if isinstance(owner, locust.TaskSet) else owner
        for made in locust_user.__dict__.get("_zelvar_parameters", ()):
            if not made._closed:
                made._begin_iteration()
        return task(owner, *args, **kwargs)

    return one_iteration
