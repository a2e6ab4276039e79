# SPDX-License-Identifier: MIT
"""Starting the real corvelle in a test desktop, and reading what the daemon
holds, as a person's actions would change it."""

import os
import subprocess
import sys
from pathlib import Path

import atspi
import x11

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE / "../../../daemon/tests/integration"))

from daemon import free_port  # noqa: E402
from wsclient import WsClient  # noqa: E402

BUILD = Path(os.environ.get("CORVELLE_BUILD", HERE / "../../../build")).resolve()
APP = BUILD / "bin" / "corvelle"
DAEMON = BUILD / "bin" / "corvelle-daemon"
PANEL_TITLE = "^Corvelle$"


class Corvelle:
    """One run of the application in `desktop`, on its own daemon port."""

    def __init__(self, desktop, port=None):
        self.desktop = desktop
        self.port = port or free_port()
        self.proc = None

    @property
    def ready_file(self):
        """Written by the application once its panel shows the daemon's state."""
        return self.desktop.root / f"ready-{self.port}"

    @property
    def env(self):
        return {"CORVELLE_PORT": str(self.port), "CORVELLE_READY_FILE": str(self.ready_file)}

    def start(self, *args):
        self.ready_file.unlink(missing_ok=True)  # an earlier run's
        self.proc = self.desktop.spawn([str(APP), *args], name="corvelle", env=self.env)
        return self

    def run(self, *args, timeout=10):
        """Runs a second `corvelle` to its end; returns its exit status."""
        proc = self.desktop.spawn([str(APP), *args], name="corvelle-again", env=self.env)
        return proc.wait(timeout)

    def printed(self):
        return self.desktop.printed(self.proc)

    def qml_warnings(self):
        """Lines the QML engine complained with (bad bindings, binding loops)."""
        return [line for line in self.proc.stderr_path.read_text(errors="replace").splitlines()
                if "qrc:/" in line or "Binding loop" in line]

    def panel(self, timeout=10):
        return x11.find_window(self.desktop, PANEL_TITLE, timeout)

    def accessible(self):
        return atspi.find_app("corvelle", timeout=15)

    def wait_connected(self):
        # The pages say how much the daemon holds only once it has answered.
        app = self.accessible()
        x11.wait_until(self.ready_file.exists, 15, what="the panel to show the daemon's state")
        return app

    def settings_file(self):
        return self.desktop.root / "home/.config/Corvelle/Corvelle.conf"

    def focus_panel(self):
        x, y, w, h = x11.window_geometry(self.desktop, self.panel())
        x11.click(self.desktop, x + w // 2, y + h - 20)
        x11.wait_until(lambda: x11.active_window(self.desktop) == self.panel(), 5, what="the panel to take the focus")

    def quit(self):
        self.focus_panel()
        x11.key(self.desktop, "ctrl+q")
        assert self.proc.wait(10) == 0

    def set_slots(self, texts):
        """Stores {slot number: text} through the daemon, as another client would."""
        with WsClient(self.port) as client:
            client.recv_json()
            for index, text in texts.items():
                reply = client.request("clipboard.set_slot", {"slot_index": index, "content": text})
                assert "error" not in reply, reply

    def stage(self, *paths):
        """Stages files through the daemon, as another client would."""
        with WsClient(self.port) as client:
            client.recv_json()
            for path in paths:
                reply = client.request("files.add", {"file_path": str(path)})
                assert "error" not in reply, reply

    def slots(self):
        """{slot number: text} as the daemon holds them."""
        with WsClient(self.port) as client:
            state = client.recv_json()["payload"]
        return {s["slot_index"]: s["content"] for s in state["clipboard_slots"]}

    def staged(self):
        """The staged files' names, oldest first, as the daemon has them."""
        with WsClient(self.port) as client:
            client.recv_json()  # the first state
            files = client.request("state.sync")["payload"]["file_references"]
        return [f["file_name"] for f in sorted(files, key=lambda f: f["sort_order"])]


def daemon_runs():
    """A live corvelle-daemon in this process namespace. Not a zombie: a
    daemon killed after its test's process ended is left to the namespace's
    first process, pytest, which reaps no one."""
    for entry in Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text() if entry.name.isdigit() else ""
        except OSError:
            continue
        # "pid (name) state ...": the name may hold spaces and parentheses.
        head, _, tail = stat.rpartition(")")
        state = tail.split()[:1]
        if head.partition("(")[2] == "corvelle-daemon" and state and state[0] != "Z":
            return True
    return False


def own_clipboard(desktop, mime_type, data):
    """Makes xclip the clipboard owner offering `data` as `mime_type` only,
    and waits until the X server names the new owner."""
    before = x11.selection_owner(desktop, "CLIPBOARD")
    subprocess.run(["xclip", "-selection", "clipboard", "-t", mime_type, "-i"], input=data, env=desktop.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=10)
    x11.wait_until(lambda: x11.selection_owner(desktop, "CLIPBOARD") not in (0, before), 5,
                   what="xclip to own the clipboard")
