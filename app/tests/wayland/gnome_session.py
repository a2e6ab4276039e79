#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A private headless GNOME Shell session for tests, run as an unprivileged user.

The real shell (Mutter with its Xwayland), on one 1280x800 virtual monitor,
as uid/gid 65534; user_session.py says how the session is kept apart and
ended. The shell will not start without a system bus and a login manager:
the session has a system bus of its own with python-dbusmock's logind on it
(the one stand-in here: a test cannot be given a seat of the machine's).
Once the shell runs, the session closes the overview it starts in (windows
get no focus there), starts GNOME's media-keys daemon (it runs the custom
keybindings; gnome-session would start it on a desktop) and holds a remote
keyboard through Mutter's RemoteDesktop service (mutter_keys.py), through
which the user's keys are typed. The desktop portal and its GNOME back-end
start on demand on the session bus, as on a desktop.

As a module:

    with GnomeSession() as session:
        session.chord("super", "c")                     # Super+C, as a person types it
        window = session.wait_for_window("key-target")   # its record, below
        session.shell_eval("global.display.focus_window.get_title()")
        session.run_as_user(["xclip", "-o", "-selection", "clipboard"])   # through Xwayland

As a command (for CTest):

    python3 app/tests/wayland/gnome_session.py -- PROGRAM ARGS...

runs PROGRAM as that user inside the session, with the caller's environment
(less what belongs to another session) plus the session's, and exits with
its status. Needs root (setpriv, unshare, nsenter). Whatever the program
runs must be readable and executable by uid 65534.
"""

import ast
import glob
import importlib.util
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

from user_session import (GROUP_ID, START_TIMEOUT, USER_ID, SessionError, UserSession, command_line_main,
                          read_text, unreachable_by)  # noqa: F401 (SessionError and unreachable_by: for importers)

GNOME_SHELL = "/usr/bin/gnome-shell"
MEDIA_KEYS = "/usr/libexec/gsd-media-keys"
MUTTER_KEYS = str(Path(__file__).resolve().parent / "mutter_keys.py")
WIDTH, HEIGHT = 1280, 800

# evdev key codes of the keys tests type (linux/input-event-codes.h).
KEY_CODES = {
    "escape": 1, "tab": 15, "space": 57, "return": 28,
    "ctrl": 29, "shift": 42, "alt": 56, "super": 125, "home": 102, "end": 107,
    "a": 30, "c": 46, "s": 31, "t": 20, "v": 47, "x": 45,
    **{str(n): 1 + n for n in range(1, 10)}, "0": 11,
}
# How a person types: keys 80 ms apart, the last one held 100 ms.
KEY_GAP_MS = 80
KEY_HOLD_MS = 100

SYSTEM_BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<!-- The session's own system bus: only its login manager stand-in is on it. -->
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Starts what the shell needs before it, then becomes the shell. Each wait is
# bounded: a piece that does not come up ends the start with its reason.
START_SCRIPT = """\
set -e
dbus-daemon --config-file="$1" --nofork --nopidfile --nosyslog &
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$2"
tries=0
until [ -S "$2" ]; do
  tries=$((tries + 1)); [ $tries -lt 200 ] || { echo "no system bus" >&2; exit 1; }
  sleep 0.02
done
/usr/bin/python3 -m dbusmock --system --template logind >"$3" 2>&1 &
timeout 10 gdbus wait --system --timeout 10 org.freedesktop.login1
dbus-update-activation-environment DBUS_SYSTEM_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \\
  XDG_RUNTIME_DIR HOME PATH LANG LC_ALL GSETTINGS_BACKEND
shift 3
exec "$@"
"""

# What a window's record holds (windows(), find_window()), read by the shell.
_WINDOWS_JS = """\
global.get_window_actors().map(a => a.meta_window).map(w => {
  const f = w.get_frame_rect(), b = w.get_buffer_rect();
  return {title: w.get_title(), wm_class: w.get_wm_class(), wm_class_instance: w.get_wm_class_instance(),
          gtk_app_id: w.get_gtk_application_id(), client: w.get_client_type() === 0 ? 'wayland' : 'x11',
          focused: w.has_focus(), above: w.is_above(), on_all_workspaces: w.is_on_all_workspaces(),
          skip_taskbar: w.is_skip_taskbar(), hidden: w.is_hidden(), minimized: w.minimized,
          x: f.x, y: f.y, width: f.width, height: f.height, buffer_x: b.x, buffer_y: b.y,
          xid: w.get_client_type() === 1 ? w.get_description() : null};
})"""


class GnomeSession(UserSession):
    """A headless GNOME Shell as uid 65534; start() it, or use it as a context manager."""

    name = "gnome"
    private_tmp = True

    def __init__(self, start_timeout=START_TIMEOUT, uid=USER_ID, gid=GROUP_ID, media_keys=True, portal=True,
                 desktop_env=None):
        super().__init__(start_timeout=start_timeout, uid=uid, gid=gid)
        # Added to the environment of the programs the desktop starts (its
        # keybindings' commands among them).
        self.desktop_env = dict(desktop_env or {})
        self.media_keys = media_keys
        self.portal = portal
        self._keys = None
        self._helpers = []

    # -- life -------------------------------------------------------------

    def _check_installed(self):
        for path, package in ((GNOME_SHELL, "gnome-shell"), ("/usr/bin/Xwayland", "xwayland"),
                              (MEDIA_KEYS, "gnome-settings-daemon")):
            if not os.path.exists(path):
                raise SessionError(f"{path} is not installed (apt-get install {package})")
        # gjs runs the shell's notification service: without it another
        # program's (dunst) would take the notifications.
        if not os.path.exists("/usr/bin/gjs"):
            raise SessionError("gjs is not installed (apt-get install gjs)")
        if subprocess.run(["/usr/bin/python3", "-c", "import dbusmock, gi"], capture_output=True,
                          timeout=20).returncode != 0:
            raise SessionError("python3-dbusmock and python3-gi are not installed")

    def _prepare(self):
        tmp = self.env["TMPDIR"]
        system_socket = os.path.join(tmp, "system-bus")
        config = os.path.join(tmp, "system-bus.conf")
        script = os.path.join(tmp, "start-gnome.sh")
        for path, text in ((config, SYSTEM_BUS_CONFIG.format(socket=system_socket)), (script, START_SCRIPT)):
            with open(path, "w") as f:
                f.write(text)
            os.chown(path, self.uid, self.gid)
        self.env.update({
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_DESKTOP": "gnome",
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={system_socket}",
            # GNOME's settings in a keyfile of the session's home, not in dconf.
            "GSETTINGS_BACKEND": "keyfile",
            "NO_AT_BRIDGE": "1",
        })
        compositor_env = {"MUTTER_DEBUG_DUMMY_MODE_SPECS": f"{WIDTH}x{HEIGHT}"}
        command = ["/bin/sh", script, config, system_socket, os.path.join(self.base, "logind.log"),
                   GNOME_SHELL, "--headless", "--wayland", "--unsafe-mode",
                   "--virtual-monitor", f"{WIDTH}x{HEIGHT}"]
        return command, compositor_env

    def _ready(self):
        log = read_text(self.log_path)
        if "GNOME Shell started at" not in log:
            return False
        display = re.search(r"Using public X11 display (:\d+)", log)
        wayland = self.wayland_display()
        if not display or not wayland:
            return False
        cookies = glob.glob(os.path.join(self.env["XDG_RUNTIME_DIR"], ".mutter-Xwaylandauth.*"))
        if not cookies:
            return False
        self.env.update({"WAYLAND_DISPLAY": wayland, "DISPLAY": display.group(1), "XAUTHORITY": cookies[0]})
        return True

    def _after_start(self, deadline):
        # The portal's GNOME back-end draws its dialogs on this display.
        self.checked(["dbus-update-activation-environment", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"], 10, True)
        self.set_overview(False)
        if self.media_keys:
            self._helpers.append(self.popen_as_user([MEDIA_KEYS], env=self.desktop_env, stdout=self._log(),
                                                    stderr=subprocess.STDOUT))
        self._keys = self.popen_as_user(["/usr/bin/python3", "-B", MUTTER_KEYS], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self._log(), text=True)
        if self._keys.stdout.readline().strip() != "ready":
            raise SessionError(f"no remote keyboard from Mutter:\n{self.log_tail()}")
        if self.portal:
            # A desktop has it running before the user starts anything;
            # programs that only use a portal already running see it then.
            self.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.StartServiceByName",
                       "org.freedesktop.portal.Desktop", "0", timeout=max(1.0, deadline - time.monotonic()))
        if self.media_keys:
            self._wait_for_name("org.gnome.SettingsDaemon.MediaKeys", deadline)

    def _log(self):
        return open(self.log_path, "ab")

    def close(self):
        if self._keys is not None:
            self._keys.stdin.close()
            self._keys = None
        self._helpers = []
        super().close()

    # -- D-Bus ---------------------------------------------------------------

    def gdbus(self, *args, timeout=10, check=True):
        return self.checked(["gdbus", *args], timeout, check).stdout

    def bus_name_owned(self, name):
        reply = self.gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name, check=False)
        return "true" in reply

    def _wait_for_name(self, name, deadline):
        while not self.bus_name_owned(name):
            if time.monotonic() > deadline:
                raise SessionError(f"{name} did not appear on the session bus:\n{self.log_tail()}")
            time.sleep(0.05)

    def shell_eval(self, js, timeout=10):
        """Runs `js` in the shell (org.gnome.Shell.Eval); what it evaluates to."""
        reply = self.gdbus("call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                           "--method", "org.gnome.Shell.Eval", js, timeout=timeout)
        # (true, '...') as GVariant text
        match = re.fullmatch(r"\((true|false), '(.*)'\)", reply.strip(), re.S)
        if not match or match.group(1) != "true":
            raise SessionError(f"the shell could not evaluate {js!r}: {reply.strip()}")
        # The shell gives the value as JSON, in a GVariant string's quoting.
        text = ast.literal_eval(f"'{match.group(2)}'")
        return json.loads(text) if text else None

    def set_overview(self, shown):
        self.gdbus("call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                   "--method", "org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive",
                   f"<{'true' if shown else 'false'}>")

    # -- windows ---------------------------------------------------------------

    def windows(self):
        """Every window the shell manages, as a dict (see _WINDOWS_JS)."""
        return self.shell_eval(_WINDOWS_JS)

    def find_window(self, app_id):
        """The first window whose app id (a Wayland client's), class or instance (an X11
        client's) or title is `app_id`, or None."""
        for window in self.windows():
            if app_id in (window["wm_class"], window["wm_class_instance"], window["gtk_app_id"], window["title"]):
                return window
        return None

    def activate(self, title):
        """Gives the keyboard focus to the window of this title, as the user's click would
        (Mutter keeps it from windows that show by themselves)."""
        js = (f"(() => {{ const w = global.get_window_actors().map(a => a.meta_window)"
              f".find(w => w.get_title() === {json.dumps(title)});"
              " if (w) w.activate(global.get_current_time()); return !!w; })()")
        if not self.shell_eval(js):
            raise SessionError(f"no window {title!r} to activate")

    def notifications(self):
        """The notifications in the shell's message tray, as (title, body) pairs."""
        return [tuple(n) for n in self.shell_eval(
            "Main.messageTray.getSources().flatMap(s => s.notifications.map(n => [n.title, n.bannerBodyText]))")]

    def focused_window(self):
        return next((w for w in self.windows() if w["focused"]), None)

    # -- the user's keyboard ------------------------------------------------------

    def type_steps(self, steps, timeout=20):
        """Sends key steps ("down 125", "up 46", "wait 80") as the remote keyboard."""
        if self._keys is None:
            raise SessionError("the session is not running")
        self._keys.stdin.write("".join(f"{s}\n" for s in steps) + "\n")
        self._keys.stdin.flush()
        if self._keys.stdout.readline().strip() != "done":
            raise SessionError(f"the remote keyboard stopped:\n{self.log_tail()}")

    def chord(self, *keys, hold_ms=KEY_HOLD_MS):
        """Presses `keys` in order as a person does (each KEY_GAP_MS after the one before, the
        last held `hold_ms`), then lets them go, last first: chord("super", "c")."""
        codes = [KEY_CODES[k] for k in keys]
        steps = []
        for i, code in enumerate(codes):
            if i:
                steps.append(f"wait {KEY_GAP_MS}")
            steps.append(f"down {code}")
        if hold_ms:
            steps.append(f"wait {hold_ms}")
        for code in reversed(codes):
            steps.append(f"up {code}")
        self.type_steps(steps)

    def tap(self, *keys):
        """Types each key on its own, KEY_GAP_MS apart: tap("tab", "space")."""
        steps = []
        for i, key in enumerate(keys):
            if i:
                steps.append(f"wait {KEY_GAP_MS}")
            steps += [f"down {KEY_CODES[key]}", f"up {KEY_CODES[key]}"]
        self.type_steps(steps)


def main(argv):
    return command_line_main(argv, "gnome_session", lambda o: GnomeSession(start_timeout=o.start_timeout))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
