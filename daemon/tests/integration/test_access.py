"""Who may reach the daemon: same-user local processes speaking to 127.0.0.1
or localhost without a browser Origin; and the store is private."""

import os
import stat
import subprocess
import sys
import textwrap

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
