# SPDX-License-Identifier: MIT
"""The `desktop` fixture: each test gets a fresh private desktop (tray host
and notification server included) with AT-SPI lookups pointed at it, and runs
in a process of its own (forked.py says why)."""

import shutil

import pytest

import atspi
import forked
from desktop import Desktop


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Lets the fixture know, at teardown, whether the test itself failed.
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"ui_{report.when}", report)


def pytest_configure(config):
    config.addinivalue_line("markers", "desktop_options(**kw): what the test's desktop runs (tray, notifications)")


@pytest.fixture
def desktop(request, tmp_path):
    marker = request.node.get_closest_marker("desktop_options")
    options = {"tray": True, "notifications": True, **(marker.kwargs if marker else {})}
    with Desktop(**options) as d:
        atspi.connect(d)
        yield d
        call = getattr(request.node, "ui_call", None)
        if call is not None and call.failed:
            # What the screen showed and what every program printed, kept
            # where pytest keeps the test's temporary folder.
            shutil.copytree(d.root / "logs", tmp_path / "logs")
            try:
                d.screenshot(tmp_path / "failure.png")
            except Exception as error:  # a dead X server must not hide the failure
                print(f"no screenshot: {error}")
            print(f"logs and screenshot of the failed test: {tmp_path}")


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    if "desktop" not in getattr(item, "fixturenames", ()):
        return None
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    for report in forked.run(item):
        item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True
