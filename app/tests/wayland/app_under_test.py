# SPDX-License-Identifier: MIT
"""The real corvelle, its daemon and a focused target window of the test's
own in one Wayland session of a test (sway's or KWin's), everything as the
session's unprivileged user; the slots are read back with the command line."""

import os
import sys
import time
import urllib.parse
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "../../../daemon/tests/integration"))

from daemon import free_port  # noqa: E402

BUILD = Path(os.environ["CORVELLE_BUILD"]).resolve()
CORVELLE = str(BUILD / "bin" / "corvelle")
TARGET = str(BUILD / "bin" / "wayland_key_target")
SELECTED = "words the user selected"
# The session passes none of ours on: a sanitized build's options must be
# handed over.
SANITIZER_OPTIONS = {name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS") if name in os.environ}


def wait_until(done, timeout, what):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class App:
    """corvelle, its daemon and a focused target window in one session.
    `press` types as the user with the session's own tool."""

    def __init__(self, session, settings="", path=None, port=None):
        self.session = session
        self.port = port or free_port()
        home = Path(session.env["HOME"])
        # Apart from those of another App in the same session.
        self.run = uuid.uuid4().hex[:8]
        self.target_log = home / f"target-{self.run}.log"
        self.ready_file = home / f"ready-{self.run}"
        self.env = {"CORVELLE_PORT": str(self.port), "CORVELLE_READY_FILE": str(self.ready_file),
                    **SANITIZER_OPTIONS}
        if path:
            self.env["PATH"] = path
        if settings:
            config = home / ".config" / "Corvelle"
            config.mkdir(parents=True, exist_ok=True)
            (config / "Corvelle.conf").write_text("[General]\n" + settings + "\n")
            for path in (home / ".config", config, config / "Corvelle.conf"):
                os.chown(path, session.uid, session.gid)
        self.procs = []

    def start(self, shortcuts_start=True):
        self.procs.append(self.session.popen_as_user(
            [TARGET, "--log", str(self.target_log), "--text", SELECTED],
            env={"QT_QPA_PLATFORM": "wayland", **SANITIZER_OPTIONS}, stdout=open(os.devnull, "w"),
            stderr=open(os.devnull, "w")))
        self.session.wait_for_window("key-target", focused=True)
        wait_until(lambda: "ready" in self.target_lines(), 10, "the target to take the focus")
        self.log = Path(self.session.base) / f"corvelle-{self.run}.log"
        self.procs.append(self.session.popen_as_user([CORVELLE], env=self.env, stdout=open(self.log, "w"),
                                                     stderr=open(str(self.log) + ".err", "w")))
        wait_until(self.ready_file.exists, 20, "the panel to show the daemon's state")
        self.answer_desktop()
        if shortcuts_start:
            wait_until(lambda: "Event tap started successfully" in self.printed(), 10, "the shortcuts to start")
        # The panel at start may map before the compositor has its placement
        # (KWin's script, sway's rules: both sent at start, over D-Bus or IPC);
        # placed late, it hands the focus back. Keys typed before that would
        # go to the panel, not to the window the user works in.
        self.session.wait_for_window("key-target", focused=True, timeout=10)
        return self

    def answer_desktop(self):
        """Answers what the desktop asks the user once corvelle starts (nothing, here)."""

    def stop(self):
        for proc in reversed(self.procs):
            self.session.terminate(proc)
        self.session.run_as_user(["pkill", "-x", "corvelle-daemon"])

    def printed(self):
        return self.log.read_text(errors="replace")

    def target_lines(self):
        return self.target_log.read_text(errors="replace").splitlines() if self.target_log.exists() else []

    def target_text(self):
        texts = [line[5:] for line in self.target_lines() if line.startswith("text ")]
        return urllib.parse.unquote(texts[-1]) if texts else None

    def presses(self, key):
        return [line for line in self.target_lines() if line.startswith(f"press key={key} ")]

    def cli(self, *args):
        done = self.session.run_as_user([CORVELLE, *args], env=self.env, timeout=20)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def slot(self, index):
        return self.cli("slot", str(index))

    def press(self, *args):
        """The session's typing tool with these arguments (wtype's, or kwin_keys')."""
        if hasattr(self.session, "wtype"):
            self.session.wtype(*args)
        else:
            self.session.keys(*args)

    def panel(self):
        return self.session.find_window("corvelle")

    def panel_shown(self):
        """One look at the tree: two looks could see the panel, then no panel."""
        panel = self.panel()
        return panel is not None and panel.get("visible", True)
