#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What the headless compositor sessions for tests share.

A compositor runs as an unprivileged user (uid/gid 65534, through
`setpriv`), under `dbus-run-session`, with a private XDG_RUNTIME_DIR, HOME
and TMPDIR. Everything runs in a PID namespace of its own, with its own
/proc (pids seen inside are the namespace's): ending the session ends every
process started in it, including the ones that leave the process group
(wl-copy's served child), and nothing escapes if this Python process is
killed (its death kills the namespace; only the temporary folder stays then).

A session class says how to start its compositor and when it is ready;
this module starts it, runs programs as the user inside it, and ends it.
"""

import argparse
import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

USER_ID = 65534
GROUP_ID = 65534
START_TIMEOUT = 20.0

SETPRIV = "/usr/bin/setpriv"
NSENTER = "/usr/bin/nsenter"
UNSHARE = "/usr/bin/unshare"
DBUS_RUN_SESSION = "/usr/bin/dbus-run-session"

# Variables of the caller that never reach the session: another display,
# another bus, another runtime folder.
NOT_PASSED = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK",
    "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "HOME", "USER", "LOGNAME", "TMPDIR",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "MAIL", "SUDO_USER", "SUDO_UID", "SUDO_GID",
}

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """preexec_fn: the child gets SIGKILL when the thread that started it ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class SessionError(RuntimeError):
    pass


class UserSession:
    """A compositor as uid 65534; start() it, or use it as a context manager.

    Subclasses set `name` and implement _check_installed(), _prepare() (the
    compositor's command and variables) and _ready() (one look whether it
    serves yet); _after_start() may wait for more."""

    name = "session"
    # What a window's record (find_window) calls having the keyboard focus.
    focus_property = "focused"
    # A /tmp of the session's own (the session's folders are then in
    # /var/tmp): X servers put their sockets and lock files there, and an
    # Xwayland must neither meet another's nor leave its own behind.
    private_tmp = False

    def __init__(self, start_timeout=START_TIMEOUT, uid=USER_ID, gid=GROUP_ID):
        self.uid = uid
        self.gid = gid
        self.start_timeout = start_timeout
        self.base = None
        self.env = {}
        self.log_path = None
        self._unshare = None
        self._init_pid = None
        self._started = 0

    # -- what a session kind says -------------------------------------------

    def _check_installed(self):
        """Raises SessionError when the compositor cannot be run here."""

    def _prepare(self):
        """Writes the compositor's files into self.base; returns (command, extra variables).
        The command runs as the user under dbus-run-session, with the session's variables."""
        raise NotImplementedError

    def _ready(self):
        """True once the compositor serves; may add to self.env."""
        raise NotImplementedError

    def _after_start(self, deadline):
        """Waits for what the session needs beyond the compositor serving."""

    # -- life -------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def owned_dir(self, path, mode):
        os.makedirs(path, exist_ok=True)
        os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)
        return path

    def start(self):
        if os.geteuid() != 0:
            raise SessionError(f"{self.name}_session needs root (setpriv, unshare, nsenter)")
        self._check_installed()
        self.base = tempfile.mkdtemp(prefix=f"corvelle-{self.name}-", dir="/var/tmp" if self.private_tmp else None)
        try:
            self._start_in_base()
        except BaseException:
            self.close()
            raise
        return self

    def _start_in_base(self):
        # The user must reach its folders; nobody else needs to list this one.
        os.chown(self.base, self.uid, self.gid)
        os.chmod(self.base, 0o711)
        runtime = self.owned_dir(os.path.join(self.base, "run"), 0o700)
        home = self.owned_dir(os.path.join(self.base, "home"), 0o700)
        tmp = self.owned_dir(os.path.join(self.base, "tmp"), 0o700)
        self._bus_file = os.path.join(tmp, "bus-address")
        self.log_path = os.path.join(self.base, f"{self.name}.log")
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": home,
            "USER": "nobody",
            "LOGNAME": "nobody",
            "TMPDIR": tmp,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_SESSION_TYPE": "wayland",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        compositor, extra_env = self._prepare()
        compositor_env = dict(self.env)
        compositor_env.update(extra_env)
        # The shell only records the bus address and then becomes the compositor.
        script = 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS" > "$1" && shift && exec "$@"'
        # A mount namespace too, for a /proc of the namespace's own: a
        # program in the session finds its processes there by their pids.
        private_tmp = (["/bin/sh", "-c", 'mount -t tmpfs -o mode=1777,size=64m tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && exec "$@"', "sh"]
                       if self.private_tmp else [])
        command = [UNSHARE, "--pid", "--mount", "--mount-proc", "--fork", "--kill-child", *private_tmp,
                   # The death signal unshare gives its child is lost with the change of
                   # user; setpriv sets it again after the change.
                   SETPRIV, f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                   "--pdeathsig=KILL", "--",
                   DBUS_RUN_SESSION, "--", "/bin/sh", "-c", script, "sh", self._bus_file, *compositor]
        with open(self.log_path, "wb") as log:
            self._unshare = subprocess.Popen(command, env=compositor_env, stdin=subprocess.DEVNULL, stdout=log,
                                             stderr=subprocess.STDOUT, cwd=home, close_fds=True,
                                             preexec_fn=_die_with_parent)
        deadline = time.monotonic() + self.start_timeout
        self._wait_until_serving(deadline)
        self._after_start(deadline)

    def _wait_until_serving(self, deadline):
        while True:
            if self._unshare.poll() is not None:
                raise SessionError(
                    f"{self.name} ended at start (status {self._unshare.returncode}):\n{self.log_tail()}")
            if self._init_pid is None:
                self._init_pid = self._namespace_init()
            address = read_text(self._bus_file).strip()
            if self._init_pid and address:
                self.env["DBUS_SESSION_BUS_ADDRESS"] = address
                if self._ready():
                    return
            if time.monotonic() > deadline:
                raise SessionError(f"{self.name} did not start within {self.start_timeout} s:\n{self.log_tail()}")
            time.sleep(0.05)

    def wayland_display(self):
        """The name of the first Wayland socket in the runtime folder, or None."""
        runtime = self.env["XDG_RUNTIME_DIR"]
        displays = [p for p in glob.glob(os.path.join(runtime, "wayland-*")) if not p.endswith(".lock")]
        return os.path.basename(sorted(displays)[0]) if displays else None

    def _namespace_init(self):
        """The host pid of the namespace's first process (unshare's only child)."""
        pid = self._unshare.pid
        children = read_text(f"/proc/{pid}/task/{pid}/children").split()
        if children:
            return int(children[0])
        for stat in glob.glob("/proc/[0-9]*/stat"):
            fields = read_text(stat).rsplit(")", 1)[-1].split()
            if len(fields) > 2 and fields[1] == str(pid):
                return int(os.path.basename(os.path.dirname(stat)))
        return None

    def close(self):
        """Ends the compositor and every process started in the session, then removes its folders."""
        if self._unshare is not None:
            if self._init_pid is not None:
                try:
                    os.kill(self._init_pid, signal.SIGKILL)  # the namespace ends with its first process
                except ProcessLookupError:
                    pass
            # unshare reaps the namespace's first process and then ends; killed
            # first, it would leave that process unreaped.
            try:
                self._unshare.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._unshare.kill()
                self._unshare.wait()
            self._unshare = None
            self._init_pid = None
        if self.base:
            shutil.rmtree(self.base, ignore_errors=True)
            self.base = None

    def log_tail(self, lines=30):
        return "\n".join(read_text(self.log_path).splitlines()[-lines:]) if self.log_path else ""

    # -- running as the user -----------------------------------------------

    def user_command(self, cmd, cwd=None):
        """The argument list that runs `cmd` as the user inside the session's namespace,
        in `cwd` (default: the user's home)."""
        if self._init_pid is None:
            raise SessionError("the session is not running")
        # Entering a mount namespace moves a process to its root, which in a
        # chroot is the machine's: --root keeps the session's (the chroot's).
        return [NSENTER, f"--target={self._init_pid}", "--pid", "--mount", "--root",
                f"--wd={cwd or self.env['HOME']}", "--",
                SETPRIV, f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--", *cmd]

    def user_env(self, env=None):
        merged = dict(self.env)
        if env:
            merged.update(env)
        return merged

    def popen_as_user(self, cmd, env=None, **kwargs):
        """subprocess.Popen of `cmd` as the user; `env` adds to the session's variables.
        terminate() ends it (signalling the Popen would end only nsenter, which
        leaves its child running until the session ends)."""
        cwd = kwargs.pop("cwd", None) or self.env["HOME"]
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        self._started += 1
        pid_file = os.path.join(self.env["TMPDIR"], f"started-{self._started}.pid")
        # The program's pid in the namespace, written before it becomes the program.
        wrapped = ["/bin/sh", "-c", 'echo $$ > "$0" && exec "$@"', pid_file, *cmd]
        proc = subprocess.Popen(self.user_command(wrapped, cwd), env=self.user_env(env), close_fds=True, **kwargs)
        proc.namespace_pid_file = pid_file
        return proc

    def terminate(self, proc, timeout=10):
        """Sends SIGTERM to a program of popen_as_user, then waits for it: its status
        (as a signal's negative number when it did not end on its own within `timeout`
        and was killed)."""
        deadline = time.monotonic() + 2
        pid = ""
        while proc.poll() is None and not pid and time.monotonic() < deadline:
            pid = read_text(proc.namespace_pid_file).strip()
            if not pid:
                time.sleep(0.02)
        if proc.poll() is None and pid:
            self.run_as_user(["kill", "-TERM", pid], timeout=5)
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            if pid:
                self.run_as_user(["kill", "-KILL", pid], timeout=5)
            proc.kill()
            return proc.wait()

    def run_as_user(self, cmd, env=None, timeout=30, check=False, input=None, capture=True):
        """subprocess.run of `cmd` as the user: text output captured, bounded by `timeout`."""
        kwargs = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE} if capture else {}
        if input is None:
            kwargs["stdin"] = subprocess.DEVNULL
        return subprocess.run(self.user_command(cmd), env=self.user_env(env),
                              input=input, timeout=timeout, check=check, text=True, close_fds=True, **kwargs)

    def offered_globals(self, timeout=30):
        """The names of the globals the compositor announces, as the packaged
        wayland-info lists them to a client of the user's."""
        done = self.run_as_user(["wayland-info"], timeout=timeout, check=True)
        return set(re.findall(r"interface: '([A-Za-z0-9_]+)'", done.stdout))

    def data_control_line(self, asked=None, timeout=30):
        """The doctor's clipboard line this compositor calls for: the
        protocol `asked` for, else ext data-control where it is offered,
        else wlr data-control."""
        offered = self.offered_globals(timeout)
        globals_ = {"ext": "ext_data_control_manager_v1", "wlr": "zwlr_data_control_manager_v1"}
        wanted = [asked] if asked else ["ext", "wlr"]
        for protocol in wanted:
            if globals_[protocol] in offered:
                return f"Clipboard: {protocol} data-control"
        return ("Clipboard: unavailable: the compositor offers no clipboard access to unfocused programs ("
                + " or ".join(globals_[p] for p in wanted)
                + "). Fix: use a compositor that offers it, or an X11 session")

    def wait_for_window(self, app_id, focused=True, timeout=10.0):
        """Waits until a window with this app_id is mapped (and focused); its record."""
        deadline = time.monotonic() + timeout
        while True:
            window = self.find_window(app_id)
            if window and (not focused or window.get(self.focus_property)):
                return window
            if time.monotonic() > deadline:
                raise SessionError(f"no {'focused ' if focused else ''}window {app_id!r} within {timeout} s")
            time.sleep(0.05)

    def checked(self, cmd, timeout, check):
        done = self.run_as_user(cmd, timeout=timeout)
        if check and done.returncode != 0:
            raise SessionError(f"{' '.join(cmd)}: status {done.returncode}: {done.stderr.strip() or done.stdout.strip()}")
        return done


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def unreachable_by(path, uid, gid):
    """Why the user cannot execute `path` (a folder above it or the file itself), or None."""
    path = os.path.abspath(path)
    parts = path.split(os.sep)
    for i in range(2, len(parts) + 1):
        p = os.sep.join(parts[:i])
        try:
            st = os.stat(p)
        except OSError as e:
            return f"{p}: {e.strerror}"
        if st.st_uid == uid:
            bit = 0o100
        elif st.st_gid == gid:
            bit = 0o010
        else:
            bit = 0o001
        if not st.st_mode & bit:
            what = "folder" if os.path.isdir(p) else "file"
            return f"{p}: the {what} is not executable by uid {uid} (mode {oct(st.st_mode & 0o7777)})"
    return None


def command_line_main(argv, prog, make_session, add_options=lambda parser: None):
    """`PROG [options] -- PROGRAM ARGS...`: runs PROGRAM as the user inside a session that
    make_session(options) makes, with the caller's environment (less what belongs to
    another session) plus the session's; returns its status."""
    parser = argparse.ArgumentParser(prog=prog, usage="%(prog)s [options] -- PROGRAM [ARGS...]")
    add_options(parser)
    parser.add_argument("--start-timeout", type=float, default=START_TIMEOUT)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")
    program = command[0] if os.sep in command[0] else shutil.which(command[0])
    if program is None:
        print(f"{prog}: {command[0]}: not found", file=sys.stderr)
        return 127
    problem = unreachable_by(program, USER_ID, GROUP_ID)
    if problem:
        print(f"{prog}: uid {USER_ID} cannot run the command: {problem}", file=sys.stderr)
        return 126

    env = {k: v for k, v in os.environ.items() if k not in NOT_PASSED}
    session = make_session(options)
    # A test runner's time limit ends this process with SIGTERM or SIGKILL: the
    # first ends the session here, the second through the namespace's death signal.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    try:
        session.start()
    except SessionError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 125
    try:
        child = session.popen_as_user(command, env=env, stdin=None, cwd=session.env["TMPDIR"])
        status = child.wait()
        return status if status >= 0 else 128 - status
    finally:
        session.close()
