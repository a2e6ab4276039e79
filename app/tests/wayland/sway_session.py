#!/usr/bin/python3
"""A private headless sway session for tests, run as an unprivileged user.

sway refuses to run as root, so the session runs as uid/gid 65534 (through
`setpriv`), under `dbus-run-session`, with the headless wlroots back-end, a
private XDG_RUNTIME_DIR and HOME, and a configuration of its own (no bar, no
Xwayland, one 1280x800 output) and one idle virtual keyboard standing in
for the user's (without it the seat has no keyboard between two wtype runs,
and a client misses the keys of the next one). Everything runs in a PID
namespace of its own, with its own /proc (pids seen inside are the
namespace's): ending the session ends every process started in it,
including the ones that leave the process group (wl-copy's served child),
and nothing escapes if this Python process is killed (its death kills the
namespace; only the temporary folder stays then).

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

import argparse
import ctypes
import glob
import json
import os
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

DEFAULT_CONFIG = """\
# Written by sway_session.py: no bar, no Xwayland, one output.
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0,0
focus_follows_mouse no
default_border normal
"""

# Variables of the caller that never reach the session: another display,
# another bus, another runtime folder.
_NOT_PASSED = {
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


class SwaySession:
    """A headless sway as uid 65534; start() it, or use it as a context manager."""

    def __init__(self, extra_config="", start_timeout=START_TIMEOUT, uid=USER_ID, gid=GROUP_ID, keyboard=True):
        self.keyboard = keyboard
        self.uid = uid
        self.gid = gid
        self.extra_config = extra_config
        self.start_timeout = start_timeout
        self.base = None
        self.env = {}
        self._unshare = None
        self._init_pid = None

    # -- life -------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _owned_dir(self, path, mode):
        os.makedirs(path, exist_ok=True)
        os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)
        return path

    def start(self):
        if os.geteuid() != 0:
            raise SessionError("sway_session needs root (setpriv, unshare, nsenter)")
        if shutil.which("sway") is None:
            raise SessionError("sway is not installed (apt-get install sway)")
        self.base = tempfile.mkdtemp(prefix="corvelle-sway-")
        # The user must reach its folders; nobody else needs to list this one.
        os.chown(self.base, self.uid, self.gid)
        os.chmod(self.base, 0o711)
        runtime = self._owned_dir(os.path.join(self.base, "run"), 0o700)
        home = self._owned_dir(os.path.join(self.base, "home"), 0o700)
        tmp = self._owned_dir(os.path.join(self.base, "tmp"), 0o700)
        config = os.path.join(self.base, "sway.config")
        with open(config, "w") as f:
            f.write(DEFAULT_CONFIG)
            if self.extra_config:
                f.write(self.extra_config.rstrip("\n") + "\n")
        os.chmod(config, 0o644)
        bus_file = os.path.join(tmp, "bus-address")
        self.log_path = os.path.join(self.base, "sway.log")

        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": home,
            "USER": "nobody",
            "LOGNAME": "nobody",
            "TMPDIR": tmp,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        sway_env = dict(self.env)
        sway_env.update({
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "WLR_RENDERER": "pixman",
        })
        # The shell only records the bus address and then becomes sway.
        script = 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS" > "$1" && exec sway -c "$2"'
        # A mount namespace too, for a /proc of the namespace's own: a
        # program in the session finds its processes there by their pids.
        command = [UNSHARE, "--pid", "--mount", "--mount-proc", "--fork", "--kill-child",
                   # The death signal unshare gives its child is lost with the change of
                   # user; setpriv sets it again after the change.
                   SETPRIV, f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                   "--pdeathsig=KILL", "--",
                   DBUS_RUN_SESSION, "--", "/bin/sh", "-c", script, "sh", bus_file, config]
        with open(self.log_path, "wb") as log:
            self._unshare = subprocess.Popen(command, env=sway_env, stdin=subprocess.DEVNULL, stdout=log,
                                             stderr=subprocess.STDOUT, cwd=home, close_fds=True,
                                             preexec_fn=_die_with_parent)
        try:
            self._wait_until_ready(runtime, bus_file)
        except BaseException:
            self.close()
            raise
        return self

    def _wait_until_ready(self, runtime, bus_file):
        deadline = time.monotonic() + self.start_timeout
        while True:
            if self._unshare.poll() is not None:
                raise SessionError(f"sway ended at start (status {self._unshare.returncode}):\n{self.log_tail()}")
            if self._init_pid is None:
                self._init_pid = self._namespace_init()
            sockets = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
            displays = [p for p in glob.glob(os.path.join(runtime, "wayland-*")) if not p.endswith(".lock")]
            address = _read(bus_file).strip()
            if self._init_pid and sockets and displays and address:
                self.env.update({
                    "SWAYSOCK": sockets[0],
                    "I3SOCK": sockets[0],
                    "WAYLAND_DISPLAY": os.path.basename(sorted(displays)[0]),
                    "DBUS_SESSION_BUS_ADDRESS": address,
                })
                answer = self.run_as_user(["swaymsg", "-r", "-t", "get_outputs"], timeout=5)
                if answer.returncode == 0 and any(o.get("active") for o in json.loads(answer.stdout or "[]")):
                    break
            if time.monotonic() > deadline:
                raise SessionError(f"sway did not start within {self.start_timeout} s:\n{self.log_tail()}")
            time.sleep(0.05)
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

    def _namespace_init(self):
        """The host pid of the namespace's first process (unshare's only child)."""
        pid = self._unshare.pid
        children = _read(f"/proc/{pid}/task/{pid}/children").split()
        if children:
            return int(children[0])
        for stat in glob.glob("/proc/[0-9]*/stat"):
            fields = _read(stat).rsplit(")", 1)[-1].split()
            if len(fields) > 2 and fields[1] == str(pid):
                return int(os.path.basename(os.path.dirname(stat)))
        return None

    def close(self):
        """Ends sway and every process started in the session, then removes its folders."""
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
        return "\n".join(_read(self.log_path).splitlines()[-lines:])

    # -- running as the user -----------------------------------------------

    def user_command(self, cmd):
        """The argument list that runs `cmd` as the user inside the session's namespace."""
        if self._init_pid is None:
            raise SessionError("the session is not running")
        return [NSENTER, f"--target={self._init_pid}", "--pid", "--mount", "--",
                SETPRIV, f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--", *cmd]

    def user_env(self, env=None):
        merged = dict(self.env)
        if env:
            merged.update(env)
        return merged

    def popen_as_user(self, cmd, env=None, **kwargs):
        """subprocess.Popen of `cmd` as the user; `env` adds to the session's variables."""
        kwargs.setdefault("cwd", self.env["HOME"])
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.user_command(cmd), env=self.user_env(env), close_fds=True, **kwargs)

    def run_as_user(self, cmd, env=None, timeout=30, check=False, input=None, capture=True):
        """subprocess.run of `cmd` as the user: text output captured, bounded by `timeout`."""
        kwargs = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE} if capture else {}
        if input is None:
            kwargs["stdin"] = subprocess.DEVNULL
        return subprocess.run(self.user_command(cmd), env=self.user_env(env), cwd=self.env["HOME"],
                              input=input, timeout=timeout, check=check, text=True, close_fds=True, **kwargs)

    def _checked(self, cmd, timeout, check):
        done = self.run_as_user(cmd, timeout=timeout)
        if check and done.returncode != 0:
            raise SessionError(f"{' '.join(cmd)}: status {done.returncode}: {done.stderr.strip() or done.stdout.strip()}")
        return done

    def swaymsg(self, *args, timeout=10, check=True):
        """swaymsg with these arguments; its standard output. A command whose own
        arguments start with a dash goes after "--": swaymsg("--", "bindsym", "--no-repeat", ...)."""
        return self._checked(["swaymsg", *args], timeout, check).stdout

    def sway_query(self, kind):
        """A swaymsg query (get_tree, get_outputs, get_binding_state, ...), parsed."""
        return json.loads(self.swaymsg("-r", "-t", kind))

    def wtype(self, *args, timeout=10, check=True):
        """Types as the user: sway runs its bindings on this virtual-keyboard input,
        so wtype("-M", "logo", "-k", "c", "-m", "logo") is the user pressing Super+C."""
        return self._checked(["wtype", *args], timeout, check)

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

    def wait_for_window(self, app_id, focused=True, timeout=10.0):
        """Waits until a window with this app_id is mapped (and focused); its node."""
        deadline = time.monotonic() + timeout
        while True:
            node = self.find_window(app_id)
            if node and (not focused or node.get("focused")):
                return node
            if time.monotonic() > deadline:
                raise SessionError(f"no {'focused ' if focused else ''}window {app_id!r} within {timeout} s")
            time.sleep(0.05)


def _read(path):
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


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     usage="%(prog)s [--extra-config TEXT] -- PROGRAM [ARGS...]")
    parser.add_argument("--extra-config", default="", help="lines added to the sway configuration")
    parser.add_argument("--start-timeout", type=float, default=START_TIMEOUT)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")
    program = command[0] if os.sep in command[0] else shutil.which(command[0])
    if program is None:
        print(f"sway_session: {command[0]}: not found", file=sys.stderr)
        return 127
    problem = unreachable_by(program, USER_ID, GROUP_ID)
    if problem:
        print(f"sway_session: uid {USER_ID} cannot run the command: {problem}", file=sys.stderr)
        return 126

    env = {k: v for k, v in os.environ.items() if k not in _NOT_PASSED}
    session = SwaySession(extra_config=options.extra_config, start_timeout=options.start_timeout)
    # A test runner's time limit ends this process with SIGTERM or SIGKILL: the
    # first ends the session here, the second through the namespace's death signal.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    try:
        session.start()
    except SessionError as e:
        print(f"sway_session: {e}", file=sys.stderr)
        return 125
    try:
        child = session.popen_as_user(command, env=env, stdin=None, cwd=session.env["TMPDIR"])
        status = child.wait()
        return status if status >= 0 else 128 - status
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
