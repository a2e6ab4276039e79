# SPDX-License-Identifier: MIT
"""The four clipboard requests, through the real daemon, with the real copy
tools writing to a private X server's clipboard."""

import json
import os
import subprocess
import time

import pytest

from conftest import read_clipboard
from daemon import Daemon
from wsclient import WsClient


@pytest.fixture
def clip_daemon(tmp_path, x_display):
    d = Daemon(str(tmp_path), env={"DISPLAY": x_display}).start()
    yield d
    d.stop()


def connect(daemon):
    c = WsClient(daemon.port)
    assert c.recv_json()["method"] == "state.updated"
    return c


def slots_of(client):
    return client.request("clipboard.get_slots")["payload"]


def test_set_is_answered_then_broadcast_to_every_client(clip_daemon):
    a, b = connect(clip_daemon), connect(clip_daemon)
    a.send_text('{"id":"s1","type":"request","method":"clipboard.set_slot","payload":{"slot_index":2,"content":"hello"}}')
    assert a.recv_text() == '{"id":"s1","type":"response","payload":{"status":"ok"}}'
    event_a, event_b = a.recv_json(), b.recv_json()
    assert event_a["method"] == event_b["method"] == "state.updated"
    assert event_a["payload"] == event_b["payload"]
    assert event_a["payload"]["clipboard_slots"][1]["content"] == "hello"
    b.expect_silence()
    a.close()
    b.close()


def test_get_slots_returns_nine_records_in_order(clip_daemon):
    c = connect(clip_daemon)
    c.request("clipboard.set_slot", {"slot_index": 9, "content": "last"})
    c.recv_json()  # its event
    c.send_text('{"id":"g","type":"request","method":"clipboard.get_slots"}')
    text = c.recv_text()
    slots = json.loads(text)["payload"]
    assert [s["slot_index"] for s in slots] == list(range(1, 10))
    assert slots[8]["content"] == "last" and all(s["content"] == "" for s in slots[:8])
    assert '{"content":"last","slot_index":9,"updated_at":"' in text
    c.close()


def test_clear_refreshes_updated_at_even_of_an_empty_slot(clip_daemon):
    c = connect(clip_daemon)
    before = slots_of(c)[3]["updated_at"]
    time.sleep(0.01)
    assert c.request("clipboard.clear_slot", {"slot_index": 4})["payload"] == {"status": "ok"}
    event = c.recv_json()
    assert event["method"] == "state.updated"
    after = event["payload"]["clipboard_slots"][3]
    assert after["content"] == "" and after["updated_at"] > before

    c.request("clipboard.set_slot", {"slot_index": 4, "content": "x"})
    c.recv_json()
    c.request("clipboard.clear_slot", {"slot_index": 4})
    assert c.recv_json()["payload"]["clipboard_slots"][3]["content"] == ""
    c.close()


@pytest.mark.parametrize("method, payload, code, message", [
    ("clipboard.set_slot", None, "INVALID_PARAMS", "Missing slot_index or content"),
    ("clipboard.set_slot", {"slot_index": 3}, "INVALID_PARAMS", "Missing slot_index or content"),
    ("clipboard.set_slot", {"slot_index": 3, "content": 5}, "INVALID_PARAMS", "Missing slot_index or content"),
    ("clipboard.set_slot", {"slot_index": "3", "content": "x"}, "INVALID_PARAMS", "Missing slot_index or content"),
    ("clipboard.set_slot", {"slot_index": 3.0, "content": "x"}, "INVALID_PARAMS", "Missing slot_index or content"),
    ("clipboard.set_slot", {"slot_index": 4294967299, "content": "x"}, "INVALID_PARAMS", "Missing slot_index or content"),
    ("clipboard.set_slot", {"slot_index": 0, "content": "x"}, "SET_ERROR", "Slot index must be between 1 and 9"),
    ("clipboard.set_slot", {"slot_index": 10, "content": "x"}, "SET_ERROR", "Slot index must be between 1 and 9"),
    ("clipboard.set_slot", {"slot_index": -1, "content": "x"}, "SET_ERROR", "Slot index must be between 1 and 9"),
    ("clipboard.clear_slot", {"slot_index": "3"}, "INVALID_PARAMS", "Missing slot_index"),
    ("clipboard.clear_slot", {"slot_index": 1e0}, "INVALID_PARAMS", "Missing slot_index"),
    ("clipboard.clear_slot", [3], "INVALID_PARAMS", "Missing slot_index"),
    ("clipboard.clear_slot", {"slot_index": 12}, "CLEAR_ERROR", "Slot index must be between 1 and 9"),
    ("clipboard.paste_slot", None, "INVALID_PARAMS", "Missing slot_index"),
    ("clipboard.paste_slot", {"slot_index": 0}, "PASTE_ERROR", "Slot index must be between 1 and 9"),
    ("clipboard.paste_slot", {"slot_index": 6}, "PASTE_ERROR", "Slot is empty"),
])
def test_request_errors_change_nothing_and_send_no_event(clip_daemon, method, payload, code, message):
    c = connect(clip_daemon)
    before = slots_of(c)
    reply = c.request(method, payload, id="e1")
    assert reply == {"id": "e1", "type": "response", "error": {"code": code, "message": message}}
    c.expect_silence()
    assert slots_of(c) == before
    c.close()


TEXTS = [
    "x",
    "Grüße aus Köln — café, naïve, 😀👍🏽 and ❤️",
    "  leading and trailing blanks  ",
    "line one\nline two\r\n\tindented\n\n",
]


@pytest.mark.parametrize("text", TEXTS)
def test_paste_puts_the_exact_text_on_the_clipboard(clip_daemon, x_display, text):
    c = connect(clip_daemon)
    c.request("clipboard.set_slot", {"slot_index": 5, "content": text})
    c.recv_json()
    c.send_json({"id": "p", "type": "request", "method": "clipboard.paste_slot", "payload": {"slot_index": 5}})
    reply = c.recv_text()
    assert reply == json.dumps({"id": "p", "type": "response", "payload": {"content": text, "status": "ok"}},
                               separators=(",", ":"), ensure_ascii=False)
    c.expect_silence()  # a paste changes nothing: no event
    assert read_clipboard(x_display) == text.encode("utf-8")
    c.close()


def test_paste_without_path_falls_back_to_the_system_folders(tmp_path, x_display):
    d = Daemon(str(tmp_path), env={"DISPLAY": x_display, "PATH": None}).start()
    try:
        c = connect(d)
        c.request("clipboard.set_slot", {"slot_index": 1, "content": "no PATH"})
        c.recv_json()
        assert c.request("clipboard.paste_slot", {"slot_index": 1})["payload"]["status"] == "ok"
        assert read_clipboard(x_display) == b"no PATH"
        c.close()
    finally:
        d.stop()


def paste_with_tools(tmp_path, x_display, path, text):
    d = Daemon(str(tmp_path), env={"DISPLAY": x_display, "PATH": path}).start()
    c = connect(d)
    c.request("clipboard.set_slot", {"slot_index": 1, "content": text})
    c.recv_json()
    return d, c


def test_missing_copy_tool(tmp_path, x_display):
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    d, c = paste_with_tools(tmp_path, x_display, str(empty), "x")
    try:
        assert c.request("clipboard.paste_slot", {"slot_index": 1})["error"] == {
            "code": "PASTE_ERROR", "message": "No such file or directory"}
        assert c.request("ping")["payload"] == {"status": "pong"}
        c.close()
    finally:
        d.stop()


# (session variables beside DISPLAY, the tool that must copy)
SESSIONS = [
    ({}, "xclip"),
    ({"WAYLAND_DISPLAY": "wayland-0"}, "wl-copy"),
    ({"WAYLAND_DISPLAY": "wayland-0", "XDG_CURRENT_DESKTOP": "KDE"}, "wl-copy"),
    # Mutter has no clipboard for unfocused programs; its Xwayland bridges X selections.
    ({"WAYLAND_DISPLAY": "wayland-0", "XDG_CURRENT_DESKTOP": "ubuntu:GNOME"}, "xclip"),
    ({"WAYLAND_DISPLAY": "wayland-0", "XDG_CURRENT_DESKTOP": "GNOME-Classic"}, "wl-copy"),
]


@pytest.mark.parametrize("session, expected", SESSIONS)
def test_copy_tool_for_the_session(tmp_path, x_display, fake_tools, session, expected):
    used = tmp_path / "used"
    for tool in ("xclip", "wl-copy"):
        path = fake_tools(tool, f"cat > /dev/null; echo {tool} >> {used}")
    d = Daemon(str(tmp_path), env={"DISPLAY": x_display, "PATH": path + ":/usr/bin:/bin", **session}).start()
    c = connect(d)
    try:
        c.request("clipboard.set_slot", {"slot_index": 1, "content": "text"})
        c.recv_json()
        assert "payload" in c.request("clipboard.paste_slot", {"slot_index": 1})
        assert used.read_text().split() == [expected]
        c.close()
    finally:
        d.stop()


def test_copy_tool_that_exits_early(tmp_path, x_display, fake_tools):
    path = fake_tools("xclip", "exit 0") + ":/usr/bin:/bin"
    d, c = paste_with_tools(tmp_path, x_display, path, "y" * 1_000_000)  # more than a pipe holds
    try:
        assert c.request("clipboard.paste_slot", {"slot_index": 1})["error"] == {
            "code": "PASTE_ERROR", "message": "Broken pipe"}
        assert c.request("clipboard.paste_slot", {"slot_index": 1})["error"]["message"] == "Broken pipe"
        assert c.request("ping")["payload"] == {"status": "pong"}
        assert d.proc.poll() is None
        c.close()
    finally:
        assert d.stop() == 0


def test_copy_tool_that_fails_still_counts(tmp_path, x_display, fake_tools):
    path = fake_tools("xclip", "cat > /dev/null; exit 3") + ":/usr/bin:/bin"
    d, c = paste_with_tools(tmp_path, x_display, path, "z")
    try:
        assert c.request("clipboard.paste_slot", {"slot_index": 1})["payload"] == {"content": "z", "status": "ok"}
        c.close()
    finally:
        d.stop()


def test_hung_copy_tool_is_killed_and_others_go_on(tmp_path, x_display, fake_tools):
    marker = f"corvelle-hang-{os.getpid()}-{time.monotonic_ns()}"
    # A child of the tool hangs too: the whole group must go.
    path = fake_tools("xclip", f"(exec -a {marker} sleep 60) & exec -a {marker} sleep 60", shell="/bin/bash")
    path += ":/usr/bin:/bin"
    d, a = paste_with_tools(tmp_path, x_display, path, "stuck")
    b = connect(d)
    try:
        started = time.monotonic()
        a.send_json({"id": "hang", "type": "request", "method": "clipboard.paste_slot", "payload": {"slot_index": 1}})
        time.sleep(0.3)
        # Requests that need no store go on at once while the tool hangs.
        assert b.request("ping", timeout=2)["payload"] == {"status": "pong"}
        assert time.monotonic() - started < 2
        reply = a.recv_response("hang", timeout=15)
        assert reply["error"] == {"code": "PASTE_ERROR", "message": "The copy tool did not finish within 5 seconds"}
        # Store requests queued behind the paste are answered once it gives up.
        assert b.request("state.sync")["payload"]["clipboard_slots"][0]["content"] == "stuck"
        left = subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True).stdout
        assert left == "", "the hung tool was left running"
        a.close()
        b.close()
    finally:
        d.stop()


def test_shutdown_while_requests_wait_for_the_store(tmp_path, x_display, fake_tools):
    path = fake_tools("xclip", "exec sleep 60") + ":/usr/bin:/bin"
    d, a = paste_with_tools(tmp_path, x_display, path, "stuck")
    waiting = [connect(d), connect(d)]
    a.send_json({"id": "hang", "type": "request", "method": "clipboard.paste_slot", "payload": {"slot_index": 1}})
    time.sleep(0.3)
    for n, c in enumerate(waiting):  # these queue for the store behind the hung tool
        c.send_json({"id": f"w{n}", "type": "request", "method": "clipboard.set_slot",
                     "payload": {"slot_index": 2, "content": "queued"}})
    time.sleep(0.3)
    assert d.stop() == 0
    assert d.messages()[-3:] == ["Shutdown signal received", "Shutting down gracefully...", "Daemon stopped"]
