# SPDX-License-Identifier: MIT
"""The compact state form: clients that offer the "corvelle.compact"
subprotocol get state events without thumbnail text, with a revision of each
thumbnail instead, and fetch thumbnails one at a time; other clients get the
full form, unchanged, at the same time."""

import base64
import json
import os
import sqlite3

import pytest

from daemon import Daemon
from test_files import add, make_image, wait_for_thumbnail
from wsclient import WsClient

COMPACT = "Sec-WebSocket-Protocol: corvelle.compact"


def revision_of(data):
    """16 hex digits of the 64-bit FNV-1a hash, as the daemon names a version."""
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


@pytest.fixture
def pair(tmp_path):
    """A daemon with one plain and one compact client, both past their first state."""
    folder = tmp_path / "files"
    folder.mkdir()
    daemon = Daemon(str(tmp_path), cwd=str(folder)).start()
    plain = WsClient(daemon.port)
    compact = WsClient(daemon.port, extra_headers=[COMPACT])
    first_plain, first_compact = plain.recv_json(), compact.recv_json()
    yield daemon, folder, plain, compact, (first_plain, first_compact)
    plain.close()
    compact.close()
    daemon.stop()


def next_state(client):
    while True:
        text = client.recv_text(20)
        if json.loads(text)["method"] == "state.updated":
            return text


@pytest.mark.parametrize("offered, chosen", [
    ("corvelle.compact", "corvelle.compact"),
    ("chat, corvelle.compact", "corvelle.compact"),
    ("chat", None),
    ("corvelle.compacted", None),
])
def test_the_form_is_chosen_in_the_handshake(tmp_path, offered, chosen):
    daemon = Daemon(str(tmp_path)).start()
    try:
        client = WsClient(daemon.port, extra_headers=[f"Sec-WebSocket-Protocol: {offered}"])
        answered = [line.split(":", 1)[1].strip() for line in client.handshake.split("\r\n")
                    if line.lower().startswith("sec-websocket-protocol:")]
        assert answered == ([chosen] if chosen else [])
        assert client.recv_json()["method"] == "state.updated"
        client.close()
    finally:
        daemon.stop()


def test_each_client_gets_its_own_form_of_the_same_change(pair):
    daemon, folder, plain, compact, firsts = pair
    for first in firsts:
        assert first["payload"]["file_references"] == []

    entry = add(plain, make_image(folder / "wide.png"))["payload"]
    (folder / "notes.txt").write_text("notes")  # no thumbnail: its revision is null
    add(plain, folder / "notes.txt")
    full = wait_for_thumbnail(plain, entry["id"])
    thumbnail = base64.b64decode(full["thumbnail"])

    # A slot change: both get the state; only the form differs.
    plain.request("clipboard.set_slot", {"slot_index": 2, "content": "x"})
    plain_text = next_state(plain)
    compact_text = None
    while compact_text is None or "\"x\"" not in compact_text:
        compact_text = next_state(compact)
    plain_state, compact_state = json.loads(plain_text), json.loads(compact_text)

    assert "thumbnail_rev" not in plain_text
    assert plain_state["payload"] == plain.request("state.sync")["payload"]
    assert compact_state["payload"]["clipboard_slots"] == plain_state["payload"]["clipboard_slots"]
    by_id = {f["id"]: f for f in compact_state["payload"]["file_references"]}
    assert [f["id"] for f in compact_state["payload"]["file_references"]] == \
           [f["id"] for f in plain_state["payload"]["file_references"]]
    for f in plain_state["payload"]["file_references"]:
        slim = by_id[f["id"]]
        assert slim["thumbnail"] is None
        expected = revision_of(base64.b64decode(f["thumbnail"])) if f["thumbnail"] else None
        assert slim["thumbnail_rev"] == expected
        assert {k: v for k, v in slim.items() if k not in ("thumbnail", "thumbnail_rev")} == \
               {k: v for k, v in f.items() if k != "thumbnail"}
    assert by_id[entry["id"]]["thumbnail_rev"] == revision_of(thumbnail)

    # The thumbnail is fetched by id, in full, for either kind of client.
    fetched = compact.request("files.get_thumbnail", {"id": entry["id"]})["payload"]
    assert revision_of(base64.b64decode(fetched["thumbnail"])) == by_id[entry["id"]]["thumbnail_rev"]
    assert compact.request("files.get_thumbnail", {"id": "gone"})["error"]["code"] == "NOT_FOUND"


def test_the_revision_changes_exactly_when_the_thumbnail_does(pair):
    daemon, folder, plain, compact, _ = pair
    entry = add(plain, make_image(folder / "shot.png"))["payload"]
    before = json.loads(next_state(compact))["payload"]["file_references"][0]
    assert before["id"] == entry["id"] and before["thumbnail_rev"] is None

    wait_for_thumbnail(plain, entry["id"])
    made = json.loads(next_state(compact))["payload"]["file_references"][0]
    assert made["thumbnail_rev"] is not None

    plain.request("clipboard.set_slot", {"slot_index": 1, "content": "unrelated"})
    again = json.loads(next_state(compact))["payload"]["file_references"][0]
    assert again["thumbnail_rev"] == made["thumbnail_rev"]


def test_a_store_from_before_revisions_gets_them_at_start(tmp_path):
    """A store written before thumbnails had revisions (or by an older
    daemon) lists the right revision for every thumbnail it holds."""
    daemon = Daemon(str(tmp_path))
    os.makedirs(os.path.dirname(daemon.db_path), mode=0o700)
    thumbnail = os.urandom(3000)
    with sqlite3.connect(daemon.db_path) as db:
        db.execute("CREATE TABLE file_references (id TEXT PRIMARY KEY, file_path TEXT NOT NULL, file_name TEXT NOT NULL,"
                   " file_size INTEGER, file_type TEXT, is_image INTEGER NOT NULL DEFAULT 0, thumbnail BLOB,"
                   " sort_order INTEGER NOT NULL, added_at TEXT NOT NULL)")
        db.executemany("INSERT INTO file_references VALUES (?, ?, ?, 1, 'png', 1, ?, ?, '2026-01-01T00:00:00.000Z')",
                       [("old", "/tmp/old.png", "old.png", thumbnail, 1), ("bare", "/tmp/bare.png", "bare.png", None, 2)])
    daemon.start()
    try:
        with WsClient(daemon.port, extra_headers=[COMPACT]) as client:
            files = {f["id"]: f for f in client.recv_json()["payload"]["file_references"]}
        assert files["old"]["thumbnail_rev"] == revision_of(thumbnail)
        assert files["bare"]["thumbnail_rev"] is None
        with WsClient(daemon.port) as plain:
            full = {f["id"]: f for f in plain.recv_json()["payload"]["file_references"]}
        assert base64.b64decode(full["old"]["thumbnail"]) == thumbnail and "thumbnail_rev" not in full["old"]
    finally:
        daemon.stop()
