#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A private headless KWin (Plasma's compositor) session for tests, run as an unprivileged user.

KWin runs with its virtual back-end (one 1280x800 output), no lock screen,
click to focus and no animations, as uid/gid 65534; user_session.py says
how the session is kept apart and ended. Debian installs kwin_wayland with
a file capability that a sandbox may refuse to execute, so the session runs
a plain copy of it from its private folder. KWIN_WAYLAND_NO_PERMISSION_CHECKS
lets any client bind the restricted globals (fake input among them): tests
type as the user through it, with the `kwin_keys` tool. permission_checks=True
(--permission-checks) leaves KWin's checks on, as on a user's desktop.

As a module:

    with KwinSession(keys_tool="build/bin/kwin_keys") as session:
        session.run_as_user(["wl-copy", "hi"])
        session.keys("--mod", "logo", "--key", "c")      # Super+C
        window = session.wait_for_window("key-target")   # its properties, below
        session.kwin_script("print(workspace.activeClient.caption)")

As a command (for CTest):

    python3 app/tests/wayland/kwin_session.py -- PROGRAM ARGS...

runs PROGRAM as that user inside the session, with the caller's environment
(less DISPLAY and XAUTHORITY) plus the session's, and exits with its status.
CORVELLE_KWIN_KEYS names the kwin_keys tool when keys() is used. Needs root
(setpriv, unshare, nsenter). Whatever the program runs must be readable and
executable by uid 65534: every folder above it needs o+x.
"""

import json
import os
import shutil
import sys
import time
import uuid

from user_session import (GROUP_ID, START_TIMEOUT, USER_ID, SessionError, UserSession, command_line_main,
                          unreachable_by)  # noqa: F401 (SessionError and unreachable_by: for importers)

KWIN = "/usr/bin/kwin_wayland"
SOCKET_NAME = "wayland-corvelle"

# The user's configuration: nothing locks the screen or moves on its own.
KWINRC = """\
[Windows]
FocusPolicy=ClickToFocus
Placement=Centered

[Compositing]
Enabled=true

[Plugins]
screenedgeEnabled=false
"""
KDEGLOBALS = """\
[KDE]
AnimationDurationFactor=0
"""
KSCREENLOCKERRC = """\
[Daemon]
Autolock=false
LockOnResume=false
"""

# What a script of kwin_script() prints reaches KWin's log on a line of its own.
_SCRIPT_LOGGING = "kwin_scripting.debug=true;js.debug=true;qml.debug=true"

# The properties find_window() reads of each window.
_WINDOW_PROPERTIES = ["caption", "resourceClass", "resourceName", "desktopFileName", "keepAbove", "keepBelow",
                      "onAllDesktops", "skipTaskbar", "skipPager", "skipSwitcher", "minimized", "normalWindow",
                      "dialog", "dock", "specialWindow", "popupWindow", "utility", "x", "y", "width", "height"]


class KwinSession(UserSession):
    """A headless KWin as uid 65534; start() it, or use it as a context manager."""

    name = "kwin"
    focus_property = "active"

    def __init__(self, start_timeout=START_TIMEOUT, uid=USER_ID, gid=GROUP_ID, keys_tool=None,
                 width=1280, height=800, permission_checks=False):
        super().__init__(start_timeout=start_timeout, uid=uid, gid=gid)
        self.permission_checks = permission_checks
        self.keys_tool = keys_tool or os.environ.get("CORVELLE_KWIN_KEYS")
        self.width = width
        self.height = height

    # -- life -------------------------------------------------------------

    def _check_installed(self):
        if not os.path.exists(KWIN):
            raise SessionError("KWin is not installed (apt-get install kwin-wayland xwayland)")

    def _prepare(self):
        # A copy without the file capability, which the user can run.
        kwin = os.path.join(self.base, "kwin_wayland")
        shutil.copyfile(KWIN, kwin)
        os.chmod(kwin, 0o755)
        config = self.owned_dir(os.path.join(self.env["HOME"], ".config"), 0o700)
        for name, text in (("kwinrc", KWINRC), ("kdeglobals", KDEGLOBALS), ("kscreenlockerrc", KSCREENLOCKERRC)):
            path = os.path.join(config, name)
            with open(path, "w") as f:
                f.write(text)
            os.chown(path, self.uid, self.gid)
        self.env.update({"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5", "XDG_CONFIG_HOME": config})
        compositor_env = {
            "QT_QPA_PLATFORM": "offscreen",
            "QT_LOGGING_RULES": _SCRIPT_LOGGING,
            "KWIN_COMPOSE": "Q",
        }
        if not self.permission_checks:
            compositor_env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1"
        command = [kwin, "--virtual", "--no-lockscreen", "--socket", SOCKET_NAME,
                   "--width", str(self.width), "--height", str(self.height)]
        return command, compositor_env

    def _ready(self):
        if not os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"], SOCKET_NAME)):
            return False
        self.env["WAYLAND_DISPLAY"] = SOCKET_NAME
        if not all(self.bus_name_owned(name) for name in ("org.kde.KWin", "org.kde.kglobalaccel")):
            return False
        # KWin takes its name before it serves every object under it.
        answer = self.run_as_user(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                                   "--dest=org.kde.KWin", "/Scripting",
                                   "org.freedesktop.DBus.Introspectable.Introspect"], timeout=5)
        return answer.returncode == 0 and "org.kde.kwin.Scripting" in answer.stdout

    # -- D-Bus ---------------------------------------------------------------

    def bus_name_owned(self, name):
        answer = self.run_as_user(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", f"string:{name}"], timeout=5)
        return answer.returncode == 0 and "boolean true" in answer.stdout

    def dbus_call(self, destination, path, method, *args, timeout=10):
        """dbus-send with a reply, as the user; its printed reply. Arguments as dbus-send takes
        them ("string:x", "int32:3")."""
        return self.checked(["dbus-send", "--session", "--print-reply", f"--reply-timeout={int(timeout * 1000)}",
                             f"--dest={destination}", path, method, *args], timeout + 2, True).stdout

    # -- scripts ---------------------------------------------------------------

    def kwin_script(self, js, timeout=10.0):
        """Runs `js` as a KWin script; the lines it print()s, in order."""
        marker = uuid.uuid4().hex
        # Each printed line carries the marker, to find it in KWin's log.
        wrapped = (f"(function() {{ const print = (...a) => console.info('{marker} ' + a.join(' '));\n"
                   f"{js}\n}})();\nconsole.info('{marker}-end');\n")
        path = os.path.join(self.env["TMPDIR"], f"script-{marker}.js")
        with open(path, "w") as f:
            f.write(wrapped)
        os.chown(path, self.uid, self.gid)
        try:
            reply = self.dbus_call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.loadScript",
                                   f"string:{path}", f"string:corvelle-{marker}")
            if int(reply.split()[-1]) < 0:
                raise SessionError(f"KWin did not load the script:\n{self.log_tail()}")
            # Started with every other loaded script not yet running, not by
            # its id: KWin 5.27 reuses the ids of unloaded scripts, so the
            # object of our id could be another's (the application loads its
            # own script meanwhile), and ours then never ran.
            self.dbus_call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.start")
            return self._script_output(marker, timeout)
        finally:
            self.run_as_user(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                              "--dest=org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting.unloadScript",
                              f"string:corvelle-{marker}"], timeout=5)
            os.remove(path)

    def _script_output(self, marker, timeout):
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            for line in read_log(self.log_path).splitlines():
                if f"{marker}-end" in line:
                    return lines
                at = line.find(marker + " ")
                if at >= 0:
                    lines.append(line[at + len(marker) + 1:].rstrip('"'))
            if time.monotonic() > deadline:
                raise SessionError(f"the KWin script did not finish within {timeout} s:\n{self.log_tail()}")
            time.sleep(0.05)

    # -- windows ---------------------------------------------------------------

    def windows(self):
        """Every managed window: a dict of _WINDOW_PROPERTIES, plus "active" (it has the focus)."""
        names = json.dumps(_WINDOW_PROPERTIES)
        lines = self.kwin_script(
            f"const names = {names};\n"
            # KWin 6 renamed the window list and the active window.
            "const kwin6 = typeof workspace.windowList === 'function';\n"
            "const all = kwin6 ? workspace.windowList() : workspace.clientList();\n"
            "const active = kwin6 ? workspace.activeWindow : workspace.activeClient;\n"
            "for (const w of all) {\n"
            "  const o = {active: w === active};\n"
            "  for (const n of names) o[n] = w[n];\n"
            "  print(JSON.stringify(o));\n"
            "}")
        return [json.loads(line) for line in lines]

    def find_window(self, app_id):
        """The first window whose app_id (KWin's resourceClass, or its desktop file name) is
        `app_id`, or None."""
        for window in self.windows():
            if app_id in (window.get("resourceClass"), window.get("desktopFileName")):
                return window
        return None

    # -- the user's keyboard ------------------------------------------------------

    def keys(self, *args, timeout=10, check=True):
        """Types as the user through KWin's fake input, so KWin runs its shortcuts on it:
        keys("--mod", "logo", "--key", "c") is the user pressing Super+C (kwin_keys --help)."""
        if not self.keys_tool:
            raise SessionError("no kwin_keys tool: pass keys_tool or set CORVELLE_KWIN_KEYS")
        return self.checked([self.keys_tool, *args], timeout, check)


def read_log(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def main(argv):
    def add_options(parser):
        parser.add_argument("--permission-checks", action="store_true",
                            help="KWin offers its restricted globals (fake input) only to the programs it trusts")

    return command_line_main(argv, "kwin_session",
                             lambda o: KwinSession(start_timeout=o.start_timeout,
                                                   permission_checks=o.permission_checks),
                             add_options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
