"""The `desktop` fixture: each test gets a fresh private desktop (tray host
and notification server included) with AT-SPI lookups pointed at it."""

import shutil

import pytest

import atspi
from desktop import Desktop


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Lets the fixture know, at teardown, whether the test itself failed.
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"ui_{report.when}", report)


@pytest.fixture
def desktop(request, tmp_path):
    with Desktop(tray=True, notifications=True) as d:
        atspi.connect(d)
        yield d
        call = getattr(request.node, "ui_call", None)
        if call is not None and call.failed:
            # What the screen showed and what every program printed, kept
            # where pytest keeps the test's temporary folder.
            d.screenshot(tmp_path / "failure.png")
            shutil.copytree(d.root / "logs", tmp_path / "logs")
            print(f"screenshot and logs of the failed test: {tmp_path}")
