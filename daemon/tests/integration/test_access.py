# SPDX-License-Identifier: MIT
"""Who may reach the daemon: same-user local processes speaking to 127.0.0.1
or localhost without a browser Origin; and the store is private."""

import os
import platform
import re
import socket
import stat
import subprocess
import sys
import textwrap
import time

import pytest

from daemon import Daemon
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


def bar_netlink():
    """Makes socket(AF_NETLINK, ...) fail in this process and its children, as
    in a container that bars it: a seccomp filter, x86-64 only. The daemon
    then has no socket diagnostics for real, with no test hook of its own."""
    import ctypes
    import struct as st

    def op(code, k, jt=0, jf=0):
        return st.pack("HBBI", code, jt, jf, k)
    load, jeq, ret = 0x20, 0x15, 0x06
    program = b"".join([
        op(load, 4), op(jeq, 0xC000003E, 0, 5),  # arch: x86-64, else allow
        op(load, 0), op(jeq, 41, 0, 3),  # socket()
        op(load, 16), op(jeq, 16, 0, 1),  # AF_NETLINK
        op(ret, 0x00050000 | 97),  # EAFNOSUPPORT
        op(ret, 0x7FFF0000),  # allow
    ])
    buffer = ctypes.create_string_buffer(program)
    fprog = st.pack("HxxxxxxP", len(program) // 8, ctypes.addressof(buffer))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.c_char_p(fprog), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "seccomp")


@pytest.fixture
def netlink_barred_daemon(tmp_path):
    if platform.machine() != "x86_64":
        pytest.skip("the seccomp filter is written for x86-64")
    d = Daemon(str(tmp_path), preexec=bar_netlink).start()
    yield d
    d.stop()


HANDSHAKE = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


@pytest.mark.parametrize("family, address", [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::ffff:127.0.0.1")])
def test_without_socket_diagnostics_the_proc_tables_tell_the_owner(netlink_barred_daemon, family, address):
    d = netlink_barred_daemon
    with socket.socket(family) as s:  # an IPv6 socket's connection is listed in /proc/net/tcp6
        s.settimeout(5)
        s.connect((address, d.port))
        s.sendall(HANDSHAKE.format(port=d.port).encode())
        assert s.recv(64).startswith(b"HTTP/1.1 101"), d.log()
    with WsClient(d.port) as c:
        assert c.recv_json()["method"] == "state.updated"


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a client as another user")
def test_without_socket_diagnostics_another_user_is_still_refused(netlink_barred_daemon):
    test_peer_of_another_user_is_refused(netlink_barred_daemon)


@pytest.mark.parametrize("owner, after", [(os.geteuid(), 0o700), (65534, 0o755)], ids=["ours", "another user's"])
def test_existing_data_folder_is_made_private_when_ours(tmp_path, owner, after):
    d = Daemon(str(tmp_path))
    folder = os.path.dirname(d.db_path)
    os.makedirs(folder)
    os.chmod(folder, 0o755)
    os.chown(folder, owner, owner)
    d.start()
    try:
        assert stat.S_IMODE(os.stat(folder).st_mode) == after
    finally:
        d.stop()


def test_store_is_private(daemon):
    folder = os.path.dirname(daemon.db_path)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(daemon.db_path).st_mode) == 0o600
