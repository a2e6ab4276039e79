"""Who may reach the daemon: same-user local processes speaking to 127.0.0.1
or localhost without a browser Origin; and the store is private."""

import os
import re
import stat
import subprocess
import sys
import textwrap
import time

import pytest

from wsclient import HandshakeRefused, WsClient


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LocalHost:{port}"])
def test_own_hosts_are_accepted(daemon, host):
    with WsClient(daemon.port, host=host.format(port=daemon.port)) as c:
        assert c.recv_json()["method"] == "state.updated"


@pytest.mark.parametrize("host, origin, reason", [
    (None, "http://evil.example", "Origin"),
    (None, "null", "Origin"),
    ("evil.example:{port}", None, "Host"),
    ("127.0.0.1", None, "Host"),
    ("127.0.0.1:1", None, "Host"),
    ("localhost.evil.example:{port}", None, "Host"),
    (False, None, "Host"),  # no Host header at all
])
def test_refused_upgrades_get_403_and_a_warning(daemon, host, origin, reason):
    if isinstance(host, str):
        host = host.format(port=daemon.port)
    with pytest.raises(HandshakeRefused) as refused:
        WsClient(daemon.port, host=host, origin=origin)
    assert refused.value.status == 403
    daemon.wait_for_log("Refused WebSocket upgrade from 127.0.0.1:")
    line = next(m for m in daemon.messages() if m.startswith("Refused WebSocket upgrade"))
    assert reason in line
    assert "evil" not in line  # request content is never logged
    with WsClient(daemon.port) as c:  # and the daemon goes on serving
        assert c.recv_json()["method"] == "state.updated"


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a client as another user")
def test_peer_of_another_user_is_refused(daemon):
    client = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from wsclient import WsClient
        try:
            WsClient({daemon.port})
            print("ACCEPTED")
        except Exception as e:
            print("REFUSED", type(e).__name__)
    """)
    out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c", client],
                         capture_output=True, text=True, timeout=20)
    assert out.stdout.startswith("REFUSED"), out.stdout + out.stderr
    daemon.wait_for_log("Refused connection from 127.0.0.1:")
    assert any("another user" in m for m in daemon.messages())


FLOOD = """
import socket, struct, sys, time
port, seconds, reset = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3] == "reset"
made, end = 0, time.monotonic() + seconds
while time.monotonic() < end:
    s = socket.create_connection(("127.0.0.1", port))
    if reset:  # gone before the daemon has looked at it
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    else:  # until the daemon hangs up
        s.settimeout(5)
        try:
            s.recv(1)
        except OSError:
            pass
    s.close()
    made += 1
print(made)
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a client as another user")
@pytest.mark.parametrize("mode", ["wait", "reset"])
def test_flood_of_refused_connections_adds_little_log(daemon, mode):
    seconds = 3.0
    before = os.path.getsize(daemon.log_path)
    out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c", FLOOD,
                          str(daemon.port), str(seconds), mode], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    made = int(out.stdout)
    assert made > 500, f"only {made} connections: no flood"

    def reported():
        """Connections the log accounts for, one by one or in a summary."""
        count = 0
        for m in daemon.messages():
            summary = re.fullmatch(r"(\d+) more connections? refused", m)
            if summary:
                count += int(summary.group(1))
            elif m.startswith("Refused connection from ") or m.startswith("Connection handler error: "):
                count += 1
        return count

    deadline = time.monotonic() + 5
    while reported() < made and time.monotonic() < deadline:  # the last summary comes after a second's wait
        time.sleep(0.1)
    added = os.path.getsize(daemon.log_path) - before
    assert added / seconds < 4096, f"{added} bytes of log for {made} connections in {seconds} s"
    if mode == "wait":  # each one waited for its refusal; a reset one may be gone before the daemon sees it
        assert reported() == made
    with WsClient(daemon.port) as c:  # and our own clients are served as ever
        assert c.recv_json()["method"] == "state.updated"


def test_store_is_private(daemon):
    folder = os.path.dirname(daemon.db_path)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(daemon.db_path).st_mode) == 0o600
