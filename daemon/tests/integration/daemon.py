# SPDX-License-Identifier: MIT
"""Starts the real corvelle-daemon with a private home folder and port."""

import os
import re
import signal
import socket
import sqlite3
import subprocess
import time

DAEMON = os.environ.get("CORVELLE_DAEMON", os.path.join(os.path.dirname(__file__), "../../../build/bin/corvelle-daemon"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Daemon:
    def __init__(self, root, port=None, env=None, log_filter="debug", cwd=None, preexec=None):
        self.root = root
        self.cwd = cwd
        self.preexec = preexec  # run in the child before the daemon starts
        self.home = os.path.join(root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.port = port or free_port()
        self.env = {
            "HOME": self.home,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "CORVELLE_PORT": str(self.port),
            "TMPDIR": os.path.join(root, "tmp"),
        }
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        if log_filter is not None:
            self.env["CORVELLE_LOG"] = log_filter
        self.env.update(env or {})
        self.env = {k: v for k, v in self.env.items() if v is not None}
        self.log_path = os.path.join(root, f"daemon-{self.port}-{time.monotonic_ns()}.log")
        self.proc = None

    @property
    def db_path(self):
        return os.path.join(self.home, ".local/share/Corvelle/corvelle.db")

    def start(self, wait=True):
        self.log_file = open(self.log_path, "wb")
        self.proc = subprocess.Popen([DAEMON], env=self.env, stdout=self.log_file, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, cwd=self.cwd,
                                     preexec_fn=self.preexec)
        if wait and self.env.get("CORVELLE_LOG", "info") in ("info", "debug", "trace"):
            self.wait_for_log("WebSocket server listening on ws://")
        elif wait:
            self.wait_for_port()
        return self

    def wait_for_port(self, timeout=10.0):
        """For a daemon that logs nothing: wait until it accepts a WebSocket."""
        from wsclient import WsClient
        deadline = time.monotonic() + timeout
        while True:
            try:
                c = WsClient(self.port)
                c.recv_json()
                c.close()
                return
            except (ConnectionRefusedError, ConnectionResetError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"daemon is not listening:\n{self.log()}")
                time.sleep(0.005)

    def wait_for_log(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return
            if self.proc.poll() is not None:
                raise AssertionError(f"daemon exited with {self.proc.returncode}:\n{self.log()}")
            time.sleep(0.01)
        raise AssertionError(f"no log line {text!r} within {timeout}s:\n{self.log()}")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def messages(self):
        """Log lines without their header."""
        return [re.sub(r"^\[[^\]]*\] ", "", line) for line in self.log().splitlines()]

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("daemon did not stop on " + str(sig))
        self.log_file.close()
        return self.proc.returncode

    def wait_exit(self, timeout=10.0):
        return self.proc.wait(timeout)

    def sql(self, statement, params=()):
        with sqlite3.connect(self.db_path) as db:
            return db.execute(statement, params).fetchall()
