# SPDX-License-Identifier: MIT
"""The real corvelle when another user's program holds the daemon's port
before it starts: it sends that program nothing, says why in the panel and
its output, and keeps the user's pasted images."""

import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

import atspi
from corvelle_app import Corvelle

FOREIGN_LISTENER = Path(__file__).resolve().parents[1] / "foreign_listener.py"
OTHER_USER = 65534


@pytest.fixture
def foreign_listener():
    """Yields a function that starts another user's program on a port and
    returns the list of lines it says (growing as it speaks)."""
    if os.geteuid() != 0:
        pytest.skip("playing another user needs root")
    procs = []

    def start(port):
        proc = subprocess.Popen(["/usr/bin/setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}",
                                 "--clear-groups", "/usr/bin/python3", "-c", FOREIGN_LISTENER.read_text(),
                                 str(port), "--websocket"], stdout=subprocess.PIPE, text=True)
        procs.append(proc)
        assert proc.stdout.readline().strip() == "listening"
        said = []
        threading.Thread(target=lambda: said.extend(line.strip() for line in proc.stdout), daemon=True).start()
        return said

    yield start
    for proc in procs:
        proc.kill()
        proc.wait()


def test_another_users_program_on_the_port_gets_nothing_and_the_panel_says_why(desktop, foreign_listener):
    app = Corvelle(desktop)
    said = foreign_listener(app.port)
    # A pasted image of an earlier run that no staged entry lists: only our
    # own daemon's list may have it removed.
    pasted = Path(desktop.env["XDG_DATA_HOME"]) / "Corvelle" / "Pasted"
    pasted.mkdir(parents=True, mode=0o700)
    earlier = pasted / "Pasted Image 2024-05-01T10-20-30Z.png"
    earlier.write_bytes(b"\x89PNG earlier")
    two_days_ago = time.time() - 2 * 24 * 3600
    os.utime(earlier, (two_days_ago, two_days_ago))

    app.start()
    reason = f"Port {app.port} is held by another user's program (uid {OTHER_USER}): not connecting"
    accessible = app.accessible()
    assert atspi.find(accessible, "label", reason, timeout=15)
    printed = app.printed()
    assert f"Failed to start daemon: Failed to bind to 127.0.0.1:{app.port}: Address already in use" in printed
    assert "Daemon started at" not in printed
    assert printed.count(reason) == 1

    time.sleep(2.5)  # two reconnect attempts
    assert "accepted" not in said, said
    assert earlier.exists()
    app.quit()
