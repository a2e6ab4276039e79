# SPDX-License-Identifier: MIT
"""The daemon's spine, black-box over its own protocol: first message, dispatch,
frame validity, ordering, start-up and shutdown, logging and persistence."""

import json
import re
import signal
import socket
import struct
import time

import pytest

from daemon import Daemon
from wsclient import ConnectionClosed, WsClient

UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def test_first_message_is_the_current_state(daemon):
    with WsClient(daemon.port) as c:
        text = c.recv_text()
    assert text.startswith('{"id":"') and ',"type":"event","method":"state.updated","payload":{' in text
    msg = json.loads(text)
    assert list(msg) == ["id", "type", "method", "payload"]
    assert UUID_V4.match(msg["id"])
    slots = msg["payload"]["clipboard_slots"]
    assert [s["slot_index"] for s in slots] == list(range(1, 10))
    assert all(s["content"] == "" and TIMESTAMP.match(s["updated_at"]) for s in slots)
    assert list(slots[0]) == ["content", "slot_index", "updated_at"]
    assert msg["payload"]["file_references"] == []
    assert text == json.dumps(msg, separators=(",", ":"), ensure_ascii=False)


def test_ping_and_state_sync(daemon):
    with WsClient(daemon.port) as c:
        first = c.recv_json()
        c.send_text('{"id":"p-1","type":"request","method":"ping"}')
        assert c.recv_text() == '{"id":"p-1","type":"response","payload":{"status":"pong"}}'
        c.send_text('{"id":"s-1","type":"request","method":"state.sync"}')
        sync = c.recv_json()
        assert list(sync) == ["id", "type", "payload"]
        assert sync["payload"] == first["payload"]


@pytest.mark.parametrize("frame, message", [
    ('{"id":"u","type":"request"}', "Unknown method: "),
    ('{"id":"u","type":"request","method":null}', "Unknown method: "),
    ('{"id":"u","type":"request","method":""}', "Unknown method: "),
    ('{"id":"u","type":"request","method":"PING"}', "Unknown method: PING"),
    ('{"id":"u","type":"request","method":"nope.thing","payload":{"a":1}}', "Unknown method: nope.thing"),
])
def test_unknown_and_absent_methods(daemon, frame, message):
    with WsClient(daemon.port) as c:
        c.recv_json()
        c.send_text(frame)
        reply = c.recv_text()
    assert reply == json.dumps({"id": "u", "type": "response", "error": {"code": "UNKNOWN_METHOD", "message": message}},
                               separators=(",", ":"))


@pytest.mark.parametrize("frame", [
    '{"id":"n","type":"request","method":"ping","payload":null,"error":null}',
    '{"type":"request","extra":[1,{"x":null}],"method":"ping","id":"n"}',
    '{"id":"n","type":"request","method":"ping","payload":"anything","error":{"code":"X","message":"y"}}',
    ' {"id":"n","type":"request","method":"ping"}\n',
])
def test_frames_that_are_valid_requests(daemon, frame):
    with WsClient(daemon.port) as c:
        c.recv_json()
        c.send_text(frame)
        assert c.recv_json()["payload"] == {"status": "pong"}


INVALID_FRAMES = [
    "not json",
    "",
    '[{"id":"x","type":"request","method":"ping"}]',
    '"ping"',
    '{"id":7,"type":"request","method":"ping"}',
    '{"id":null,"type":"request","method":"ping"}',
    '{"type":"request","method":"ping"}',
    '{"id":"x","method":"ping"}',
    '{"id":"x","type":"Request","method":"ping"}',
    '{"id":"x","type":"REQUEST","method":"ping"}',
    '{"id":"x","type":1,"method":"ping"}',
    '{"id":"x","type":"request","method":5}',
    '{"id":"x","type":"request","method":"ping","error":"oops"}',
    '{"id":"x","type":"request","method":"ping","error":{"code":"X"}}',
    '{"id":"x","id":"y","type":"request","method":"ping"}',
    '{"id":"x","type":"request","type":"request","method":"ping"}',
    '{"id":"x","type":"request","method":"ping","method":"ping"}',
    '{"id":"x","type":"request","method":"ping","payload":1,"payload":2}',
    '{"id":"x","type":"request","method":"ping"} trailing',
    '{"id":"x","type":"request","method":"ping"',
]
NON_REQUESTS = [
    '{"id":"x","type":"event","method":"state.updated","payload":{}}',
    '{"id":"x","type":"response","payload":{"status":"pong"}}',
]


def test_invalid_frames_and_non_requests_get_no_reply(daemon):
    with WsClient(daemon.port) as c:
        c.recv_json()
        for frame in INVALID_FRAMES + NON_REQUESTS:
            c.send_text(frame)
        c.send_frame(0x2, b'{"id":"bin","type":"request","method":"ping"}')  # binary: no message
        # The connection is still served, and the ping is the first answer it gets.
        c.send_text('{"id":"after","type":"request","method":"ping"}')
        assert c.recv_json()["id"] == "after"
        c.expect_silence()
    warnings = [m for m in daemon.messages() if m.startswith("Invalid message: ")]
    assert len(warnings) == len(INVALID_FRAMES)
    assert any("duplicate field `id`" in w for w in warnings)


@pytest.mark.parametrize("depth", [33, 10_000, 4_000_000])  # the deepest: an 8 MB frame
def test_deeply_nested_requests_get_one_answer(daemon, depth):
    deep = "[" * depth + "]" * depth
    with WsClient(daemon.port, timeout=30) as c:
        c.recv_json()
        c.send_text('{"id":"in-payload","type":"request","method":"ping","payload":' + deep + "}")
        c.send_text('{"id":"beside","extra":' + deep + ',"type":"request","method":"nope"}')
        c.send_text('{"id":"broken","type":"request","method":"ping","payload":' + deep[:-1] + "}")
        assert c.recv_json(timeout=30) == {"id": "in-payload", "type": "response", "payload": {"status": "pong"}}
        assert c.recv_json(timeout=30)["error"] == {"code": "UNKNOWN_METHOD", "message": "Unknown method: nope"}
        # Requests are answered in order, so this answer means the broken frame was dealt with:
        # no waiting on a clock that a slow (sanitized) build can outrun.
        c.send_text('{"id":"after","type":"request","method":"ping"}')
        assert c.recv_json(timeout=60)["id"] == "after"
        c.expect_silence()
    assert len([m for m in daemon.messages() if m.startswith("Invalid message: ")]) == 1


def test_pipelined_requests_are_answered_in_order(daemon):
    with WsClient(daemon.port) as c:
        c.recv_json()
        ids = [f"r{i}" for i in range(40)]
        for i, id in enumerate(ids):
            method = ["ping", "state.sync", "nope"][i % 3]
            c.send_text(json.dumps({"id": id, "type": "request", "method": method}))
        assert [c.recv_json()["id"] for _ in ids] == ids


def test_any_request_path_is_accepted(daemon):
    with WsClient(daemon.port, path="/some/where?x=1") as c:
        assert c.recv_json()["method"] == "state.updated"


def test_ping_is_answered_while_a_new_client_waits_for_the_lock(daemon):
    clients = [WsClient(daemon.port) for _ in range(10)]
    try:
        for c in clients:
            c.send_text('{"id":"p","type":"request","method":"ping"}')
        for c in clients:
            first = c.recv_json()
            assert first["method"] == "state.updated"
            assert c.recv_json()["payload"] == {"status": "pong"}
    finally:
        for c in clients:
            c.close()


@pytest.mark.parametrize("how, error", [("close", "End of file"), ("reset", "Connection reset by peer")])
def test_connect_and_leave_at_once(daemon, how, error):
    daemon.proc.send_signal(signal.SIGSTOP)  # the client is gone before the daemon accepts it
    try:
        s = socket.create_connection(("127.0.0.1", daemon.port))
        local_port = s.getsockname()[1]
        if how == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    finally:
        daemon.proc.send_signal(signal.SIGCONT)
    daemon.wait_for_log("Connection handler error: ")
    c = WsClient(daemon.port)
    c.recv_json()
    c.close(wait_for_reply=False)  # the close frame, then gone at once
    daemon.wait_for_log("Client disconnected")
    lines = daemon.messages()
    assert f"New connection from: 127.0.0.1:{local_port}" in lines
    assert f"Connection handler error: {error}" in lines


def test_second_daemon_on_the_same_port_exits_1(daemon, tmp_path):
    second = Daemon(str(tmp_path / "second"), port=daemon.port).start(wait=False)
    assert second.wait_exit() == 1
    assert f"Failed to bind to 127.0.0.1:{daemon.port}: Address already in use" in second.messages()
    with WsClient(daemon.port) as c:  # the first one is unharmed
        assert c.recv_json()["method"] == "state.updated"


def test_store_that_cannot_be_opened_exits_1(tmp_path):
    d = Daemon(str(tmp_path))
    (tmp_path / "home").rmdir()
    (tmp_path / "home").write_text("a file where the home folder should be")
    d.start(wait=False)
    assert d.wait_exit() == 1
    assert any(m.startswith("Failed to open database: ") for m in d.messages())


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_signal_shuts_down_in_order(tmp_path, sig):
    d = Daemon(str(tmp_path)).start()
    c = WsClient(d.port)
    c.recv_json()
    assert d.stop(sig) == 0
    assert d.messages()[-3:] == ["Shutdown signal received", "Shutting down gracefully...", "Daemon stopped"], d.log()
    with pytest.raises((ConnectionClosed, OSError)):
        c.recv_message(timeout=2)


def test_log_line_format_and_default_filter(tmp_path):
    d = Daemon(str(tmp_path), log_filter=None).start()
    with WsClient(d.port) as c:
        c.recv_json()
        c.send_text("garbage")
        c.request("ping")
    d.stop()
    lines = d.log().splitlines()
    assert lines, "nothing was logged"
    for line in lines:
        assert re.match(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO |WARN |ERROR) corvelle_daemon\] ", line), line
    assert any(" WARN  corvelle_daemon] Invalid message: " in line for line in lines)
    assert not any("DEBUG" in line or "TRACE" in line for line in lines)


@pytest.mark.parametrize("log_filter, expect_info", [
    ("off", False), ("error", False), ("corvelle_daemon=off", False),
    ("warn,corvelle_daemon=info", True), ("info", True),
])
def test_log_filter(tmp_path, log_filter, expect_info):
    d = Daemon(str(tmp_path), log_filter=log_filter).start()
    c = WsClient(d.port)
    c.recv_json()
    c.send_text("garbage")
    c.request("ping")
    c.close()
    assert d.stop() == 0
    log = d.log()
    assert ("Daemon stopped" in log) == expect_info
    if log_filter == "off":
        assert log == ""


def test_data_survives_a_restart(tmp_path):
    d = Daemon(str(tmp_path)).start()
    d.stop()
    d.sql("UPDATE clipboard_slots SET content = 'kept', updated_at = '2020-01-02T03:04:05.678Z' WHERE slot_index = 3")
    d.sql("INSERT INTO file_references (id, file_path, file_name, file_size, file_type, is_image, thumbnail, sort_order,"
          " added_at) VALUES ('a', '/x/a.txt', 'a.txt', 3, 'txt', 0, NULL, 1, '2020-01-02T03:04:05.678Z'),"
          " ('b', '/x/b.png', 'b.png', 5, 'png', 1, X'666f6f', 7, '2020-01-02T03:04:05.678Z'),"
          " ('c', '/x/c', 'c', NULL, NULL, 0, X'', 2, '2020-01-02T03:04:05.678Z')")
    d2 = Daemon(str(tmp_path), port=d.port).start()
    try:
        with WsClient(d2.port) as c:
            state = c.recv_json()["payload"]
    finally:
        d2.stop()
    assert state["clipboard_slots"][2] == {"content": "kept", "slot_index": 3, "updated_at": "2020-01-02T03:04:05.678Z"}
    assert len(state["clipboard_slots"]) == 9
    files = state["file_references"]
    assert [f["id"] for f in files] == ["b", "c", "a"]
    assert files[0]["thumbnail"] == "Zm9v" and files[0]["is_image"] is True
    assert files[1]["thumbnail"] == "" and files[1]["file_size"] is None and files[1]["file_type"] is None
    assert files[2]["thumbnail"] is None
    assert list(files[0]) == sorted(files[0])
