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
gives None and the task goes on. A parameter file that zelvar-host run
would refuse fails the test: counted once, the test stopped, status 1.

Importing this module also:
  - mends the empty version of Debian's Locust package, without which a
    master takes every worker for a "pre 2.0" one and waits for it forever;
  - gives each worker a place that no other worker of the master's life
    held, before its users start, in ZELVAR_WORKER_INDEX (from 0) and
    ZELVAR_WORKER_COUNT (the places, fixed when the first test starts;
    --zelvar-places N leaves room for workers that join later), so that a
    value function can keep a per-process sequence unique across workers.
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
import locust.exception
import locust.runners
import locust.stats
from locust import events

import zelvar

__all__ = ["parameters", "iteration", "Parameters", "BlockingParameters", "SetUpFailed", "REQUEST_TYPE",
           "WORKER_INDEX", "WORKER_COUNT", "PLACES_OPTION"]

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

# A worker asks the master for a place before it starts its first users,
# and the master hands out each place once in its lifetime: a worker that
# joins late, or replaces one that was killed, gets a place no other worker
# held, so a sequence that steps by the count never repeats a value. The
# count is fixed when the master's first test starts.
_PLACE_ASKED = "zelvar_place_asked"  # worker -> master
_PLACE_GIVEN = "zelvar_place"  # master -> worker: {"index", "count"} or {"refused"}
_REFUSED = "zelvar_refused"  # worker -> master: {"name", "message"}
PLACES_OPTION = "--zelvar-places"

_placed = gevent.event.Event()
_place_refusal = None  # why this worker has no place, once it is known
_asked = False


class _Places:
    """The master's book of places: worker id -> index, kept for the
    master's lifetime, and the count every worker steps by."""

    def __init__(self):
        self.count = None
        self.given = {}

    def fix_count(self, environment):
        if self.count is not None:
            return
        declared = getattr(environment.parsed_options, "zelvar_places", None) if environment.parsed_options else None
        runner = environment.runner
        self.count = declared or len(runner.clients.ready + runner.clients.spawning + runner.clients.running) or 1

    def place_of(self, worker_id):
        """The worker's index, or None when every place is taken."""
        if worker_id not in self.given and len(self.given) < self.count:
            self.given[worker_id] = len(self.given)
        return self.given.get(worker_id)


_places = _Places()


@events.init_command_line_parser.add_listener
def _add_options(parser, **_):
    parser.add_argument(PLACES_OPTION, type=int, default=0, metavar="N", env_var="LOCUST_ZELVAR_PLACES",
                        help="zelvar: how many workers may hold a place in a test, counting those that join late "
                             "or replace one that left; ZELVAR_WORKER_COUNT is this number (default: the workers "
                             "connected when the first test starts)")


@events.init.add_listener
def _on_init(environment, **_):
    runner = environment.runner
    if isinstance(runner, locust.runners.MasterRunner):
        if (getattr(environment.parsed_options, "zelvar_places", 0) or 0) < 0:
            raise SystemExit(f"{PLACES_OPTION} takes a number of places from 1")
        environment.events.test_start.add_listener(lambda environment, **_: _places.fix_count(environment))
        runner.register_message(_PLACE_ASKED, _give_place)
        runner.register_message(_REFUSED, lambda environment, msg, **_: _fail_test(
            environment, msg.data["name"], msg.data["message"], kind=zelvar.InputError))
    elif isinstance(runner, locust.runners.WorkerRunner):
        runner.register_message(_PLACE_GIVEN, _take_place)
        _place_before_users(runner)
    else:
        _settle_place(os.environ.get(WORKER_INDEX, "0"), os.environ.get(WORKER_COUNT, "1"))


def _place_before_users(runner):
    """Makes the worker learn its place before it starts users, so that a
    user's on_start finds the variables set. The worker starts users on a
    greenlet of their own (never on the one that takes the master's
    messages, which brings the answer), so waiting there is safe."""
    start_users = runner.start_worker

    def start_worker(*args, **kwargs):
        _await_place(runner.environment)
        return start_users(*args, **kwargs)

    runner.start_worker = start_worker


def _give_place(environment, msg, **_):
    _places.fix_count(environment)  # asked before a test started: should not happen, but count now
    index = _places.place_of(msg.node_id)
    if index is None:
        refusal = (f"worker {msg.node_id} has no place: all {_places.count} places of this test are taken "
                   f"(set {PLACES_OPTION} to leave room for workers that join later); its users do not run")
        environment.runner.send_message(_PLACE_GIVEN, {"refused": refusal}, client_id=msg.node_id)
        _fail_test(environment, "worker place", refusal, stop=False)
    else:
        environment.runner.send_message(_PLACE_GIVEN, {"index": index, "count": _places.count},
                                        client_id=msg.node_id)


def _take_place(environment, msg, **_):
    global _place_refusal
    if "refused" in msg.data:
        _place_refusal = msg.data["refused"]
        _logger.error("zelvar: %s", _place_refusal)
        _placed.set()
    else:
        _settle_place(str(msg.data["index"]), str(msg.data["count"]))


def _settle_place(index, count):
    """Sets the variables once: value functions read them when they load."""
    if _placed.is_set():
        return
    os.environ[WORKER_INDEX] = index
    os.environ[WORKER_COUNT] = count
    _placed.set()


def _await_place(environment):
    """On a worker, asks the master for a place the first time and waits for
    its answer. Returns why the worker has no place, having reported it, or
    None."""
    global _asked, _place_refusal
    runner = environment.runner
    if not isinstance(runner, locust.runners.WorkerRunner):
        return None
    if not _asked:
        _asked = True
        runner.send_message(_PLACE_ASKED)
    if not _placed.wait(PLACE_WAIT_SECONDS) and _place_refusal is None:
        _place_refusal = (f"the master gave this worker no place within {PLACE_WAIT_SECONDS:g} s "
                          f"(does it import zelvar.locust?); its users do not run")
        _logger.error("zelvar: %s", _place_refusal)
        _record_failure(environment, "worker place", _place_refusal)  # reaches the master in the statistics
        _placed.set()
    return _place_refusal


# -- a test that cannot run ----------------------------------------------------

_failed = set()  # (name, message) of the failures already reported in this process


class SetUpFailed(Exception):
    """What Locust's statistics show for a test zelvar could not set up: a
    refused parameter file, a worker left without a place."""


def _record_failure(environment, name, message, kind=SetUpFailed):
    environment.events.request.fire(request_type=REQUEST_TYPE, name=name, response_time=0, response_length=0,
                                    response=None, context={}, exception=kind(message))


def _fail_test(environment, name, message, stop=True, kind=SetUpFailed):
    """Fails the test once for `message`: one zelvar failure named `name` in
    the statistics of this process (the master's, on a master), exit status
    1 whatever --exit-code-on-error says, and, with `stop`, the test
    stopped, since none of its users can run."""
    if (name, message) in _failed:
        return
    _failed.add((name, message))
    _logger.error("zelvar: %s", message)
    _record_failure(environment, name, message, kind)
    environment.process_exit_code = 1
    if stop:
        # On a greenlet of its own: stopping kills every user's greenlet,
        # which may be the caller's.
        gevent.spawn(_stop_test, environment)


def _stop_test(environment):
    # Locust writes its CSV files each CSV_STATS_INTERVAL_SEC and not as it
    # ends: the failure must be written once before the test stops.
    gevent.sleep(2 * locust.stats.CSV_STATS_INTERVAL_SEC)
    options = environment.parsed_options
    if options is not None and getattr(options, "headless", False):
        environment.runner.quit()
    else:
        environment.runner.stop()


def _refuse_file(environment, path, refusal):
    """A parameter file that zelvar-host run would refuse fails the test;
    on a worker, the master fails it, so that it is counted once."""
    runner = environment.runner
    if isinstance(runner, locust.runners.WorkerRunner):
        if (path, str(refusal)) not in _failed:
            _failed.add((path, str(refusal)))
            _logger.error("zelvar: %s", refusal)
            runner.send_message(_REFUSED, {"name": path, "message": str(refusal)})
    else:
        _fail_test(environment, path, str(refusal), kind=zelvar.InputError)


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

_files = {}  # absolute path -> ParameterFile, or the message it was refused with


def _parameter_file(path):
    """One ParameterFile per file per process, read on first use; a refusal
    is kept too (its message: a kept exception would grow a traceback at
    each raise), so that the file is read once however many users ask."""
    key = os.path.abspath(path)
    if key not in _files:
        try:
            _files[key] = zelvar.ParameterFile(key)
        except zelvar.InputError as refusal:
            _files[key] = str(refusal)
    if isinstance(_files[key], str):
        raise zelvar.InputError(_files[key])
    return _files[key]


def _reporter(events):
    """The on_failure callable of one Locust user's parameters: each failed
    generation becomes a failed request of type "zelvar" named after the
    parameter. Holds the events only, never the user, so that no cycle
    keeps a user's objects alive."""

    def report(failure, seconds):
        events.request.fire(request_type=REQUEST_TYPE, name=failure.parameter, response_time=seconds * 1000,
                            response_length=0, response=None, context={}, exception=failure)

    return report


class Parameters(zelvar.User):
    """A zelvar.User for one Locust user, whose failed generations go to
    Locust's statistics as failed requests: a read then gives None and
    next_iteration() returns the failures it reported. A read is one call
    into the extension. Used by its Locust user's greenlet only."""

    def __init__(self, locust_user, parameter_file, names, live):
        self._started = False  # whether a task call began an iteration already
        super().__init__(parameter_file, names=names, live=live,
                         on_failure=_reporter(locust_user.environment.events))

    def _begin_iteration(self):
        """The update, before every task call but the first; none once
        closed."""
        if not self._started:
            self._started = True
        elif not self.closed:
            self.next_iteration()


class BlockingParameters:
    """The same for a user whose value functions may block: every call runs
    on a thread of zelvar's pool with the GIL released, so that only its own
    user waits. Failures are reported from the user's greenlet, once the
    pool has answered: Locust's events are not for other threads."""

    def __init__(self, locust_user, parameter_file, names, live):
        self._report = _reporter(locust_user.environment.events)
        self._pending = None  # the last call, maybe still under way
        self._started = False
        self._closed = False
        _join_pool()
        start = time.perf_counter()  # live objects make their first values now
        try:
            self._user = _pool.spawn(zelvar.User, parameter_file, names=names, live=live).get()
        except BaseException:
            _leave_pool()
            raise
        self._report_all(self._user.creation_failures, start)

    @property
    def names(self):
        return self._user.names

    @property
    def closed(self):
        return self._closed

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
        self._report_all(failures, start)
        return failures

    def close(self):
        """Releases the objects; a call under way keeps them until it
        returns. Closing twice does nothing."""
        if self._closed:
            return
        self._closed = True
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
        """The update, before every task call but the first; none once
        closed."""
        if not self._started:
            self._started = True
        elif not self.closed:
            self.next_iteration()

    def _call(self, function, *args):
        if self._closed:
            raise ValueError("User is closed")  # as a closed zelvar.User says
        # The pending call holds the objects, so a user killed while it
        # waits leaves them whole for the call to finish with.
        self._pending = _pool.spawn(function, *args)
        return self._pending.get()

    def _read(self, function, name):
        start = time.perf_counter()
        try:
            return self._call(function, name)
        except zelvar.GenerateFailed as failure:
            self._report_all((failure,), start)
            return None

    def _report_all(self, failures, start):
        seconds = time.perf_counter() - start
        for failure in failures:
            self._report(failure, seconds)


def parameters(locust_user, path, names=None, live=True, blocking=False):
    """The parameters of the file at `path` (or those in `names`) for
    `locust_user`, a Locust User; make them in its on_start.

    `live` (the default, as zelvar-host run's) creates the objects in live
    mode, where an EachOccurrence value is new at every read; with
    live=False it is made once per iteration, like EachIteration.
    `blocking` runs every plug-in call on a thread of its own with the GIL
    released, so that a value function that blocks holds up only this user.
    The file is read once per process; the plug-in loads on the first call,
    once a worker has its place.

    A file that zelvar-host run would refuse fails the test: its message is
    logged once and counted once as a zelvar failure, the process ends with
    status 1 and, the users having nothing to run, the test stops; this
    user stops at once (StopUser). A worker left without a place does the
    same for its own users. KeyError for a name the file lacks."""
    environment = locust_user.environment
    if _await_place(environment) is not None:
        raise locust.exception.StopUser()
    try:
        parameter_file = _parameter_file(path)
    except zelvar.InputError as refusal:
        _refuse_file(environment, path, refusal)
        raise locust.exception.StopUser() from None
    kind = BlockingParameters if blocking else Parameters
    made = kind(locust_user, parameter_file, names, live)
    locust_user.__dict__.setdefault("_zelvar_parameters", []).append(made)
    return made


def iteration(task):
    """Makes each call of `task` one iteration of its Locust user: before
    every call but the first, every parameter set the user made takes its
    per-iteration update, as zelvar-host run does between iterations. For
    tasks of a User and of a TaskSet alike."""

    @functools.wraps(task)
    def one_iteration(owner, *args, **kwargs):
        made_sets = (owner.user if isinstance(owner, locust.TaskSet) else owner).__dict__.get("_zelvar_parameters")
        if made_sets:
            for made in made_sets:
                made._begin_iteration()
        return task(owner, *args, **kwargs)

    return one_iteration
