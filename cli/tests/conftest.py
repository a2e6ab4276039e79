# SPDX-License-Identifier: MIT
"""Fixtures for the command-line tool: the daemon's own test fixtures, and
the built programs."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
INTEGRATION = HERE.parent.parent / "daemon" / "tests" / "integration"
sys.path.insert(0, str(INTEGRATION))

BUILD = Path(os.environ.get("CORVELLE_BUILD", HERE.parent.parent / "build"))
os.environ.setdefault("CORVELLE_DAEMON", str(BUILD / "bin" / "corvelle-daemon"))

_spec = importlib.util.spec_from_file_location("daemon_fixtures", INTEGRATION / "conftest.py")
daemon_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(daemon_fixtures)
x_display = daemon_fixtures.x_display
read_clipboard = daemon_fixtures.read_clipboard

from daemon import Daemon, free_port  # noqa: E402


@pytest.fixture
def daemon(tmp_path):
    d = Daemon(str(tmp_path)).start()
    yield d
    d.stop()


def run(program, args, port, stdin=b"", env=None, cwd=None):
    """Runs a program as a script would: no display, only PATH and the port."""
    full_env = {"PATH": "/usr/bin:/bin", "CORVELLE_PORT": str(port), "HOME": str(cwd or "/nonexistent")}
    full_env.update(env or {})
    return subprocess.run([str(program), *args], input=stdin, capture_output=True, env=full_env, cwd=cwd,
                          timeout=30)
