"""A private X11 desktop for driving Corvelle as a person would.

Everything lives under one temporary folder, so nothing a test does reaches
the machine's real session, and teardown can find every process that was
started inside it by that folder's path in its environment.
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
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
# the test did not start must see it missing, not have it started behind the
# test's back (the system's service files would start dunst or dconf).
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


def _die_with_parent():
    # If the test runner itself is killed, its desktop must not live on.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _read_line(fd, timeout, proc, what):
    """A line a starting program writes to a pipe once it is ready."""
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            raise DesktopError(f"{what} did not report ready within {timeout} s")
        ready, _, _ = select.select([fd], [], [], min(left, 0.1))
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise DesktopError(f"{what} exited before it was ready (exit {proc.poll()})")
            data += chunk
    return data.decode().strip()


class Desktop:
    """Xvfb + private session bus + a11y bus + openbox [+ trayer] [+ dunst]."""

    def __init__(self, tray=False, notifications=False, keep=False):
        self.tray = tray
        self.notifications = notifications
        # keep: leave the folder (logs, settings) behind for a person to read.
        self.keep = keep or bool(os.environ.get("CORVELLE_UI_KEEP"))
        self.root = None
        self.display = None
        self.bus_address = None
        self.a11y_address = None
        self.env = {}
        self.start_seconds = None
        self.stray = []
        self._infra = []
        self._programs = []
        self._logs = []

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
        # Processes whose parent dies (the a11y bus when its launcher is
        # killed) then become our children, so stop() can reap them instead
        # of leaving zombies behind.
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1)
        self.root = Path(tempfile.mkdtemp(prefix="corvelle-ui-"))
        home = self.root / "home"
        runtime = self.root / "runtime"
        for folder in (home, runtime, self.root / "logs", self.root / "dbus-services",
                       home / ".cache", home / ".config", home / ".local/share"):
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

    def _launch(self, argv, name, programs, env, **kw):
        out = open(self.root / "logs" / f"{name}.out", "wb")
        err = open(self.root / "logs" / f"{name}.err", "wb")
        self._logs += [out, err]
        kw.setdefault("cwd", env["HOME"])
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True, preexec_fn=_die_with_parent, **kw)
        proc.stdout_path = Path(out.name)
        proc.stderr_path = Path(err.name)
        programs.append(proc)
        return proc

    def _service(self, argv, name, **kw):
        return self._launch(argv, name, self._infra, dict(self.env), **kw)

    def _start_x(self):
        rd, wr = os.pipe()
        try:
            proc = self._service(
                ["Xvfb", "-displayfd", str(wr), "-screen", "0", _SCREEN, "-dpi", "96",
                 "-nolisten", "tcp", "-noreset"],
                "Xvfb", pass_fds=(wr,))
            os.close(wr)
            wr = None
            # -noreset: a server reset when the last client leaves would wipe
            # root properties such as AT_SPI_BUS between two helper calls.
            self.display = ":" + _read_line(rd, 15, proc, "Xvfb")
        finally:
            os.close(rd)
            if wr is not None:
                os.close(wr)
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        config = self.root / "session-bus.conf"
        config.write_text(_BUS_CONFIG.format(socket=self.root / "runtime" / "bus",
                                             services=self.root / "dbus-services"))
        rd, wr = os.pipe()
        try:
            proc = self._service(
                ["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}",
                 f"--print-address={wr}"],
                "dbus-session", pass_fds=(wr,))
            os.close(wr)
            wr = None
            self.bus_address = _read_line(rd, 10, proc, "dbus-daemon")
        finally:
            os.close(rd)
            if wr is not None:
                os.close(wr)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def _bus_call(self, dest, path, method, *args, timeout=5):
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply", f"--reply-timeout={timeout * 1000}",
             f"--dest={dest}", path, method, *args],
            env=self.env, capture_output=True, text=True, timeout=timeout + 5)

    def _name_has_owner(self, name):
        reply = self._bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.NameHasOwner", f"string:{name}")
        return reply.returncode == 0 and "boolean true" in reply.stdout

    def _start_a11y(self):
        proc = self._service(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                             "at-spi-bus-launcher")

        def address():
            self._alive(proc, "at-spi-bus-launcher")
            reply = self._bus_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
            if reply.returncode != 0:
                return None
            quoted = reply.stdout.split("string ", 1)[-1].strip()
            return quoted.strip('"') or None

        self.a11y_address = x11.wait_until(address, 10, what="the accessibility bus")

    def _start_wm(self):
        proc = self._service(["openbox", "--sm-disable"], "openbox")

        def managed():
            self._alive(proc, "openbox")
            return x11.selection_owner(self, "WM_S0") and "window id" in x11.xprop(
                self, "-root", "_NET_SUPPORTING_WM_CHECK")

        x11.wait_until(managed, 10, what="openbox to manage the screen")

    def _start_tray(self):
        proc = self._service(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
             "--height", "32", "--expand", "true", "--transparent", "false",
             "--SetDockType", "true", "--SetPartialStrut", "true"],
            "trayer")

        def owned():
            self._alive(proc, "trayer")
            return x11.selection_owner(self, "_NET_SYSTEM_TRAY_S0")

        x11.wait_until(owned, 10, what="trayer to take the tray selection")

    def _start_notifications(self):
        proc = self._service(["dunst"], "dunst")

        def owned():
            self._alive(proc, "dunst")
            return self._name_has_owner("org.freedesktop.Notifications")

        x11.wait_until(owned, 10, what="dunst to own org.freedesktop.Notifications")

    @staticmethod
    def _alive(proc, what):
        if proc.poll() is not None:
            raise DesktopError(f"{what} exited with {proc.returncode}; see {proc.stderr_path}")

    # -- use --------------------------------------------------------------

    def spawn(self, argv, name=None, env=None, **kw):
        """Start a program in this desktop (env adds to or overrides the
        desktop's). Its output goes to files named on the returned Popen as
        stdout_path and stderr_path."""
        full_env = dict(self.env)
        full_env.update(env or {})
        name = f"{len(self._programs):02d}-{name or Path(argv[0]).name}"
        return self._launch(argv, name, self._programs, full_env, **kw)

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
        # Programs under test first, while the desktop they talk to is still
        # there, so they can close as they would on a real logout.
        self._terminate(list(reversed(self._programs)), grace=3)
        self._terminate(list(reversed(self._infra)), grace=3)
        self.stray = self._members()
        for pid in self.stray:
            _kill(pid)
        self._reap(set(members) | set(self.stray))
        for log in self._logs:
            log.close()
        self._logs = []
        if self.root and not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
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
            # The group may outlive its leader (a forked helper), so kill the
            # group whether or not the leader has gone.
            _kill(proc.pid, signal.SIGKILL, group=True)
            proc.wait()

    def _members(self):
        """{pid: command line} of every live process started in this desktop,
        wherever it now hangs in the tree: bus-activated services and
        daemons that detached still carry our folder in their environment."""
        if not self.root:
            return {}
        marker = str(self.root).encode()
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

    def _reap(self, pids, timeout=3):
        """Collect the exit of killed processes that were orphaned to us (we
        are their subreaper), so none lingers as a zombie a test might count.
        Only pids of this desktop: another Popen's status is not ours to take."""
        own = {p.pid for p in self._programs + self._infra}
        pending = set(pids) - own
        deadline = time.monotonic() + timeout
        while pending and time.monotonic() < deadline:
            for pid in list(pending):
                try:
                    done, _ = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:  # not our child: its own parent reaps it
                    done = pid if not Path(f"/proc/{pid}").exists() or _is_zombie(pid) else 0
                if done:
                    pending.discard(pid)
            if pending:
                time.sleep(0.02)


def _kill(pid, sig=signal.SIGKILL, group=False):
    try:
        (os.killpg if group else os.kill)(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _is_zombie(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat.rsplit(")", 1)[1].split()[0] == "Z"
