#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A private headless sway session for tests, run as an unprivileged user.

sway refuses to run as root, so the session runs as uid/gid 65534, with the
headless wlroots back-end, a configuration of its own (no bar, no Xwayland,
one 1280x800 output) and one idle virtual keyboard standing in for the
user's (without it the seat has no keyboard between two wtype runs, and a
client misses the keys of the next one). user_session.py says how the
session is kept apart and ended.

As a module:

    with SwaySession() as session:
        session.run_as_user(["wl-copy", "hi"])
        session.wtype("-M", "logo", "-k", "c", "-m", "logo")   # Super+C
        session.swaymsg("--", "bindsym", "--no-repeat", "Mod4+x", "nop", "x")
        session.wait_for_window("key-target")
        tree = session.sway_query("get_tree")

As a command (for CTest):

    python3 app/tests/wayland/sway_session.py -- PROGRAM ARGS...

runs PROGRAM as that user inside the session, with the caller's environment
(less DISPLAY and XAUTHORITY) plus the session's, and exits with its status.
Needs root (setpriv, unshare, nsenter). Whatever the program runs must be
readable and executable by uid 65534: every folder above it needs o+x.
"""

import glob
import json
import os
import shutil
import sys
import time

from user_session import (GROUP_ID, START_TIMEOUT, USER_ID, SessionError, UserSession, command_line_main,
                          unreachable_by)  # noqa: F401 (SessionError and unreachable_by: for importers)

DEFAULT_CONFIG = """\
# Written by sway_session.py: no bar, no Xwayland, one output.
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0,0
focus_follows_mouse no
default_border normal
"""


class SwaySession(UserSession):
    """A headless sway as uid 65534; start() it, or use it as a context manager."""

    name = "sway"

    def __init__(self, extra_config="", start_timeout=START_TIMEOUT, uid=USER_ID, gid=GROUP_ID, keyboard=True):
        super().__init__(start_timeout=start_timeout, uid=uid, gid=gid)
        self.keyboard = keyboard
        self.extra_config = extra_config

    # -- life -------------------------------------------------------------

    def _check_installed(self):
        if shutil.which("sway") is None:
            raise SessionError("sway is not installed (apt-get install sway)")

    def _prepare(self):
        config = os.path.join(self.base, "sway.config")
        with open(config, "w") as f:
            f.write(DEFAULT_CONFIG)
            if self.extra_config:
                f.write(self.extra_config.rstrip("\n") + "\n")
        os.chmod(config, 0o644)
        self.env["XDG_CURRENT_DESKTOP"] = "sway"
        compositor_env = {
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        }
        return ["sway", "-c", config], compositor_env

    def _ready(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        sockets = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
        display = self.wayland_display()
        if not (sockets and display):
            return False
        self.env.update({"SWAYSOCK": sockets[0], "I3SOCK": sockets[0], "WAYLAND_DISPLAY": display})
        answer = self.run_as_user(["swaymsg", "-r", "-t", "get_outputs"], timeout=5)
        return answer.returncode == 0 and any(o.get("active") for o in json.loads(answer.stdout or "[]"))

    def _after_start(self, deadline):
        if not self.keyboard:
            return
        # The keyboard the user would have. Without any, the seat offers no
        # keyboard: a client then binds one only when a wtype's virtual
        # keyboard appears, and the keys that wtype sends at once are lost.
        self._resident_keyboard = self.popen_as_user(
            ["/bin/sh", "-c", "while :; do wtype -s 3600000 || sleep 1; done"])
        while not any(i.get("type") == "keyboard" for i in self.sway_query("get_inputs")):
            if time.monotonic() > deadline:
                raise SessionError(f"no keyboard within {self.start_timeout} s:\n{self.log_tail()}")
            time.sleep(0.05)

    # -- sway ----------------------------------------------------------------

    def swaymsg(self, *args, timeout=10, check=True):
        """swaymsg with these arguments; its standard output. A command whose own
        arguments start with a dash goes after "--": swaymsg("--", "bindsym", "--no-repeat", ...)."""
        return self.checked(["swaymsg", *args], timeout, check).stdout

    def sway_query(self, kind):
        """A swaymsg query (get_tree, get_outputs, get_binding_state, ...), parsed."""
        return json.loads(self.swaymsg("-r", "-t", kind))

    def wtype(self, *args, timeout=10, check=True):
        """Types as the user: sway runs its bindings on this virtual-keyboard input,
        so wtype("-M", "logo", "-k", "c", "-m", "logo") is the user pressing Super+C."""
        return self.checked(["wtype", *args], timeout, check)

    def click_window(self, app_id, timeout=10.0):
        """Clicks the middle of the window once sway has drawn it. sway 1.10 and
        later find what a click hits in what they have drawn, and draw a new
        window once its client has answered the configure; until then the
        window's title bar is empty in the tree (the session's windows have
        one), and a click goes to the window below."""
        deadline = time.monotonic() + timeout
        while not ((window := self.find_window(app_id)) and window["deco_rect"]["height"] > 0):
            if time.monotonic() > deadline:
                raise SessionError(f"window {app_id!r} not drawn within {timeout} s")
            time.sleep(0.05)
        rect = window["rect"]
        x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        self.swaymsg(f"seat seat0 cursor set {x} {y}; seat seat0 cursor press button1; "
                     "seat seat0 cursor release button1")

    def find_window(self, app_id):
        """The tree node of the first window with this app_id, or None."""
        stack = [self.sway_query("get_tree")]
        while stack:
            node = stack.pop()
            if node.get("app_id") == app_id:
                return node
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return None


def main(argv):
    def add_options(parser):
        parser.add_argument("--extra-config", default="", help="lines added to the sway configuration")

    return command_line_main(argv, "sway_session",
                             lambda o: SwaySession(extra_config=o.extra_config, start_timeout=o.start_timeout),
                             add_options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
