# SPDX-License-Identifier: MIT
"""KWin's grant of its fake input to the installed corvelle, with KWin's
permission checks on as on a user's desktop: KWin finds the program's
desktop entry among the installed ones by the program's absolute path
(/proc/PID/exe), so an entry that names the program by a bare name gets no
grant, and typing then falls back to the desktop portal's dialog. The
installed tree comes from `cmake --install`; `corvelle doctor`, run from it
inside the session, reports what KWin offered it."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from app_under_test import BUILD
from kwin_session import KwinSession

ENTRY = Path("share/applications/io.github.corvelle.Corvelle.desktop")


@pytest.fixture(scope="module")
def prefix():
    """The installed tree, in a folder the session's user can read."""
    top = Path(tempfile.mkdtemp(prefix="corvelle-grant-"))
    try:
        os.chmod(top, 0o755)
        done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(top / "prefix")],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        yield top / "prefix"
    finally:
        shutil.rmtree(top, ignore_errors=True)


def bare_named(prefix):
    """A data folder beside the tree whose only entry is the installed one with Exec=corvelle,
    as it once was."""
    folder = prefix.parent / "bare-name" / "share"
    applications = folder / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    text = (prefix / ENTRY).read_text()
    text = "\n".join("Exec=corvelle" + line.split("/bin/corvelle", 1)[1] if line.startswith("Exec=") else line
                     for line in text.splitlines())
    (applications / "io.github.corvelle.Corvelle.desktop").write_text(text + "\n")
    for path in (folder.parent, folder, applications, applications / "io.github.corvelle.Corvelle.desktop"):
        os.chmod(path, 0o755 if path.is_dir() else 0o644)
    return folder


def typing_line(session, program):
    done = session.run_as_user([str(program), "doctor"], env={"QT_QPA_PLATFORM": "offscreen"}, timeout=60)
    lines = [line for line in done.stdout.splitlines() if line.startswith("Typing:")]
    assert len(lines) == 1, f"status {done.returncode}:\n{done.stdout}\n{done.stderr}"
    return lines[0]


@pytest.mark.parametrize("entry, granted", [("installed", True), ("bare program name", False)])
def test_kwin_grants_fake_input_to_the_installed_program(prefix, entry, granted):
    data = prefix / "share" if entry == "installed" else bare_named(prefix)
    with KwinSession(permission_checks=True, data_dirs=[str(data)]) as session:
        line = typing_line(session, prefix / "bin/corvelle")
    assert (line == "Typing: KWin fake input") == granted, line
