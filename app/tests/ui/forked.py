# SPDX-License-Identifier: MIT
"""Run each desktop test in a forked child of pytest.

libatspi keeps its bus connection and its table of applications in
process-wide state that Atspi.exit() does not clear: after one accessibility
bus has gone, lookups on the next one find only stale, disposed objects. Every
test has its own desktop and so its own bus, so every test gets a fresh
process. The parent never loads libatspi; it only collects the reports.
"""

import json
import os
import select
import signal
import time
import traceback

from _pytest.reports import TestReport
from _pytest.runner import runtestprotocol

import desktop as desktop_module

_TIMEOUT = float(os.environ.get("CORVELLE_UI_TEST_TIMEOUT", "300"))


def run(item):
    """Run item's setup, call and teardown in a child; return their reports."""
    # Create pytest's base temporary folder here, once: a child that created
    # it would number its own and prune the folders earlier children left.
    item.config._tmp_path_factory.getbasetemp()
    rd, wr = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(rd)
        _child(item, wr)
    os.close(wr)
    began = time.monotonic()
    data, status = _collect(rd, pid)
    reports, problem = [], None
    try:
        reports = [item.config.hook.pytest_report_from_serializable(config=item.config, data=d)
                   for d in json.loads(data)] if data else []
    except ValueError:
        problem = "sent a truncated report"
    if status is None:
        problem = (f"did not finish within {_TIMEOUT:.0f} s "
                   "(CORVELLE_UI_TEST_TIMEOUT) and was killed")
    elif os.WIFSIGNALED(status):
        problem = f"died of signal {os.WTERMSIG(status)}"
    elif not reports and problem is None:
        problem = f"exited {os.WEXITSTATUS(status)} without a report"
    if problem:
        # What the child's desktop left running, its watchdog kills.
        reports.append(TestReport(
            item.nodeid, item.location, {k: 1 for k in item.keywords}, "failed",
            f"test process {problem}", "call", [], time.monotonic() - began))
    return reports


def _child(item, wr):
    desktop_module.die_with_parent()
    code = 0
    try:
        reports = runtestprotocol(item, log=False, nextitem=None)
        data = [item.config.hook.pytest_report_to_serializable(config=item.config, report=r)
                for r in reports]
        with os.fdopen(wr, "w") as out:
            json.dump(data, out)
    except BaseException:
        traceback.print_exc()
        code = 1
    finally:
        # No atexit handlers, no pytest session teardown: those are the parent's.
        os._exit(code)


def _collect(rd, pid):
    """The child's report bytes and wait status (None if it ran out of time)."""
    deadline = time.monotonic() + _TIMEOUT
    chunks = []
    with os.fdopen(rd, "rb") as pipe:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return b"".join(chunks), None
            ready, _, _ = select.select([pipe], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(pipe.fileno(), 65536)
                if not chunk:
                    break
                chunks.append(chunk)
    _, status = os.waitpid(pid, 0)
    return b"".join(chunks), status
