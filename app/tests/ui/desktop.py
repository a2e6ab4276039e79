# SPDX-License-Identifier: MIT
"""A private X11 desktop for driving Corvelle as a person would.

Everything lives under one temporary folder, so nothing a test does reaches
the machine's real session, and every process started inside the desktop can
be found by that folder's path in its environment, wherever it ends up in the
process tree.
"""

import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import x11

_SCREEN = "1280x800x24"
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36

# Only these of the caller's variables reach programs in the desktop: anything
# else (DISPLAY, WAYLAND_DISPLAY, a session bus, XAUTHORITY, QT_* tweaks) could
# connect a test program to the real session or change how it behaves.
_INHERITED = ("PATH", "LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

# A session bus with no activatable services: a program that calls a service
# the test did not start must find it missing, not have the system's service
# files start it (dunst, dconf) behind the test's back.
_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class DesktopError(RuntimeError):
    pass


def die_with_parent():
    """Have the kernel kill this process when its parent dies: a killed test
    runner must not leave its desktop running."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Desktop:
    """Xvfb + private session bus + accessibility bus + openbox, and on
    request a tray (tray=True: trayer, or stalonetray where the release has
    no trayer, both of which embed X11 icon windows;
    tray="sni": gtk-sni-tray, which shows StatusNotifierItems and runs their
    watcher) and dunst (notifications=True)."""

    def __init__(self, tray=False, notifications=False, keep=False):
        self.tray = tray
        self.notifications = notifications
        # keep: leave the folder (logs, settings, database) for a person to read.
        self.keep = keep or bool(os.environ.get("CORVELLE_UI_KEEP"))
        self.root = None
        self.display = None
        self.bus_address = None
        self.a11y_address = None
        self.env = {}
        self.start_seconds = None
        self.stray = {}
        # The X11 tray host's program, and the class of its panel window.
        self.tray_host = None
        self._services = []
        self._programs = []
        self._logs = []
        self._watchdog = None
        self._watchdog_pipe = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- start ------------------------------------------------------------

    def start(self):
        began = time.monotonic()
        # Orphans of the desktop (the accessibility bus once its launcher is
        # killed) become our children, so stop() can reap them.
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1)
        self.root = Path(tempfile.mkdtemp(prefix=f"corvelle-ui-{os.getpid()}-"))
        self._start_watchdog()
        home, runtime = self.root / "home", self.root / "runtime"
        for folder in (runtime, self.root / "logs", self.root / "dbus-services",
                       home / ".cache", home / ".config", home / ".local/share",
                       # where screenshots go: the application watches it
                       home / "Pictures/Screenshots"):
            folder.mkdir(parents=True)
        runtime.chmod(0o700)
        self.env = {k: os.environ[k] for k in _INHERITED if k in os.environ}
        self.env.update({
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_SESSION_TYPE": "x11",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        })
        self._start_x()
        self._start_bus()
        self._start_a11y()
        self._start_wm()
        if self.tray:
            self._start_tray()
        if self.notifications:
            self._start_notifications()
        self.start_seconds = time.monotonic() - began

    def _start_watchdog(self):
        """A process that cleans up after us if we die without stop(): it
        waits for the pipe we hold to close, and unless we said "done" first
        it kills what still runs in the desktop and removes its folder."""
        rd, wr = os.pipe()
        self._watchdog = subprocess.Popen(
            [sys.executable, "-B", __file__, "--watch", str(self.root),
             "keep" if self.keep else "remove"],
            stdin=rd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd="/",
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, start_new_session=True)
        os.close(rd)
        self._watchdog_pipe = wr

    def _launch(self, argv, name, into, env, **kw):
        out = open(self.root / "logs" / f"{name}.out", "wb")
        err = open(self.root / "logs" / f"{name}.err", "wb")
        self._logs += [out, err]
        kw.setdefault("cwd", env["HOME"])
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True, preexec_fn=die_with_parent, **kw)
        proc.stdout_path = Path(out.name)
        proc.stderr_path = Path(err.name)
        into.append(proc)
        return proc

    def _service(self, argv, name, **kw):
        return self._launch(argv, name, self._services, dict(self.env), **kw)

    def _service_with_ready_line(self, argv, name, fd_flag):
        """Start a service that writes one line to a descriptor we pass it
        (fd_flag formats that descriptor into its arguments) once it is ready."""
        rd, wr = os.pipe()
        try:
            proc = self._service([*argv, *fd_flag(wr)], name, pass_fds=(wr,))
            os.close(wr)
            wr = None
            deadline = time.monotonic() + 15
            data = b""
            while not data.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise DesktopError(f"{name} did not say it was ready: {_said(proc)}")
                if select.select([rd], [], [], 0.1)[0]:
                    chunk = os.read(rd, 4096)
                    if not chunk:
                        raise DesktopError(f"{name} exited ({proc.poll()}): {_said(proc)}")
                    data += chunk
            return data.decode().strip()
        finally:
            os.close(rd)
            if wr is not None:
                os.close(wr)

    def _start_x(self):
        # -noreset: a server reset when the last client leaves would wipe root
        # properties (AT_SPI_BUS, the WM's) between two helper calls.
        number = self._service_with_ready_line(
            ["Xvfb", "-screen", "0", _SCREEN, "-dpi", "96", "-nolisten", "tcp", "-noreset"],
            "Xvfb", lambda fd: ["-displayfd", str(fd)])
        self.display = self.env["DISPLAY"] = f":{number}"

    def _start_bus(self):
        config = self.root / "session-bus.conf"
        config.write_text(_BUS_CONFIG.format(socket=self.root / "runtime" / "bus",
                                             services=self.root / "dbus-services"))
        self.bus_address = self._service_with_ready_line(
            ["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}"],
            "dbus-session", lambda fd: [f"--print-address={fd}"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def _bus_call(self, dest, path, method, *args):
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
             f"--dest={dest}", path, method, *args],
            env=self.env, capture_output=True, text=True, timeout=10)

    def _start_a11y(self):
        proc = self._service(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                             "at-spi-bus-launcher")

        def address():
            _alive(proc, "at-spi-bus-launcher")
            reply = self._bus_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
            if reply.returncode != 0:
                return None
            return reply.stdout.split("string ", 1)[-1].strip().strip('"') or None

        self.a11y_address = x11.wait_until(address, 10, what="the accessibility bus")

    def _start_wm(self):
        proc = self._service(["openbox", "--sm-disable"], "openbox")

        def managing():
            _alive(proc, "openbox")
            return x11.selection_owner(self, "WM_S0") and "window id" in x11.xprop(
                self, "-root", "_NET_SUPPORTING_WM_CHECK")

        x11.wait_until(managing, 10, what="openbox to manage the screen")

    def _start_tray(self):
        if self.tray == "sni":
            self._start_sni_tray()
            return
        # Debian testing has no trayer; stalonetray does the same job there:
        # a panel at the bottom that embeds each icon window (at 32 pixels,
        # trayer's height).
        if shutil.which("trayer"):
            self.tray_host = "trayer"
            command = ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                       "--height", "32", "--expand", "true", "--transparent", "false",
                       "--SetDockType", "true", "--SetPartialStrut", "true"]
        else:
            self.tray_host = "stalonetray"
            command = ["stalonetray", "--config", "/dev/null", "--geometry", "1x1-0-0", "--grow-gravity", "E",
                       "--icon-size", "32", "--window-type", "dock", "--window-strut", "bottom", "--skip-taskbar"]
        proc = self._service(command, self.tray_host)

        def hosting():
            _alive(proc, self.tray_host)
            return x11.selection_owner(self, "_NET_SYSTEM_TRAY_S0")

        x11.wait_until(hosting, 10, what=f"{self.tray_host} to take the tray selection")

    def _start_sni_tray(self):
        proc = self._service(["gtk-sni-tray-standalone", "--bottom", "--end", "--size", "32", "--watcher"],
                             "gtk-sni-tray")

        def hosting():
            _alive(proc, "gtk-sni-tray")
            return self.name_has_owner("org.kde.StatusNotifierWatcher")

        x11.wait_until(hosting, 10, what="gtk-sni-tray to run the StatusNotifierItem watcher")

    def _start_notifications(self):
        proc = self._service(["dunst"], "dunst")

        def serving():
            _alive(proc, "dunst")
            return self.name_has_owner("org.freedesktop.Notifications")

        x11.wait_until(serving, 10, what="dunst to own org.freedesktop.Notifications")

    # -- use --------------------------------------------------------------

    def name_has_owner(self, name):
        reply = self._bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
        return "boolean true" in reply.stdout

    def spawn(self, argv, name=None, env=None, **kw):
        """Start a program in this desktop (env adds to or overrides the
        desktop's). Its output goes to files named on the returned Popen as
        stdout_path and stderr_path."""
        full_env = dict(self.env)
        full_env.update(env or {})
        name = f"{len(self._programs):02d}-{name or Path(argv[0]).name}"
        return self._launch(argv, name, self._programs, full_env, **kw)

    def notifications_shown(self):
        """(summary, body) of every notification dunst was asked to show."""
        subprocess.run(["dunstctl", "close-all"], env=self.env, check=True, timeout=10)
        time.sleep(0.2)
        history = json.loads(subprocess.run(["dunstctl", "history"], env=self.env, capture_output=True,
                                            check=True, timeout=10).stdout)
        return [(n["summary"]["data"], n["body"]["data"]) for n in history["data"][0]]

    @staticmethod
    def printed(proc):
        """What a spawned program has written to stdout so far."""
        return proc.stdout_path.read_text(errors="replace")

    def screenshot(self, path):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       capture_output=True, timeout=30)
        return path

    # -- stop -------------------------------------------------------------

    def stop(self):
        members = self._members()
        own = {p.pid for p in self._programs + self._services}
        # Programs under test first, while the desktop they talk to is still
        # there, so they can close as they would on a real logout.
        _terminate(list(reversed(self._programs)), grace=3)
        _terminate(list(reversed(self._services)), grace=3)
        self._programs, self._services = [], []
        # Whatever escaped its process group (bus-activated services, daemons
        # that detached) is still marked by our folder in its environment.
        self.stray = self._members()
        for pid in self.stray:
            _kill(pid)
        _reap((set(members) | set(self.stray)) - own)
        for log in self._logs:
            log.close()
        self._logs = []
        if self.root and not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        if self._watchdog:
            os.write(self._watchdog_pipe, b"done")
            os.close(self._watchdog_pipe)
            self._watchdog.wait(10)
            self._watchdog = None

    def _members(self):
        return _processes_with(str(self.root).encode()) if self.root else {}

def _alive(proc, what):
    if proc.poll() is not None:
        raise DesktopError(f"{what} exited with {proc.returncode}: {_said(proc)}")


def _said(proc):
    # The message carries the words: the log goes with the folder at stop().
    return proc.stderr_path.read_text(errors="replace")[-800:].strip() or "(nothing on stderr)"


def _reap(pids, timeout=3):
    """Collect the exit status of desktop processes orphaned to us, so none
    lingers as a zombie that a test counting processes would see. Only the
    desktop's: another child's status is not ours to take."""
    pending = set(pids)
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:
        for pid in list(pending):
            try:
                if os.waitpid(pid, os.WNOHANG)[0]:
                    pending.discard(pid)
            except ChildProcessError:  # not ours: its own parent reaps it
                pending.discard(pid)
        if pending:
            time.sleep(0.02)


def _terminate(procs, grace):
    for proc in procs:
        if proc.poll() is None:
            _kill(proc.pid, signal.SIGTERM, group=True)
    deadline = time.monotonic() + grace
    for proc in procs:
        try:
            proc.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    for proc in procs:
        # The group can outlive its leader (a forked helper), so it is killed
        # whether or not the leader has gone.
        _kill(proc.pid, signal.SIGKILL, group=True)
        proc.wait()


def _processes_with(marker):
    """{pid: command line} of live processes whose environment holds marker."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            if marker in (entry / "environ").read_bytes():
                cmd = (entry / "cmdline").read_bytes().replace(b"\0", b" ").strip()
                if cmd:  # a zombie has no command line: it is dead already
                    found[int(entry.name)] = cmd.decode(errors="replace")
        except OSError:
            continue
    return found


def _kill(pid, sig=signal.SIGKILL, group=False):
    try:
        (os.killpg if group else os.kill)(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _watch(root, keep):
    said = sys.stdin.buffer.read()
    if said == b"done":
        return
    for pid in _processes_with(root.encode()):
        _kill(pid)
    if not keep:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__" and sys.argv[1:2] == ["--watch"]:
    _watch(sys.argv[2], sys.argv[3] == "keep")
