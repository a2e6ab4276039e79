# SPDX-License-Identifier: MIT
import os
import select
import subprocess

import pytest

from daemon import Daemon


@pytest.fixture
def daemon(tmp_path):
    d = Daemon(str(tmp_path)).start()
    yield d
    d.stop()


@pytest.fixture(scope="session")
def x_display():
    """A private X server for the clipboard tools."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], 15)
        assert ready, "Xvfb did not start"
        chunk = os.read(r, 16)
        assert chunk, "Xvfb exited"
        number += chunk
    os.close(r)
    yield ":" + number.decode().strip()
    proc.terminate()
    proc.wait(10)


def read_clipboard(display):
    out = subprocess.run(["xclip", "-selection", "clipboard", "-out"], env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, timeout=10)
    return out.stdout


@pytest.fixture
def fake_tools(tmp_path):
    """A folder to put first on PATH, holding stand-ins for the copy tools."""
    folder = tmp_path / "fake-bin"
    folder.mkdir()

    def install(name, script, shell="/bin/sh"):
        path = folder / name
        path.write_text(f"#!{shell}\n{script}\n")
        path.chmod(0o755)
        return str(folder)
    return install
