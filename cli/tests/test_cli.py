# SPDX-License-Identifier: MIT
"""`corvelle` subcommands against the real daemon over a real WebSocket.

They run through `corvelle` itself, with no display, so a call that started
Qt's user interface would fail."""

import json
import os
import re
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import BUILD, Daemon, free_port, read_clipboard, run

CORVELLE = BUILD / "bin" / "corvelle"

TEXTS = [
    pytest.param("", id="empty"),
    pytest.param("plain", id="plain"),
    pytest.param("windows\r\nline ends\r\n", id="crlf"),
    pytest.param("\n", id="one newline"),
    pytest.param("  leading and trailing blanks \t ", id="blanks"),
    pytest.param("emoji 😀🎉 and accents éü", id="emoji"),
    pytest.param("nul\0in the middle\0", id="nul bytes"),
    pytest.param("lone\rcarriage return", id="cr"),
    pytest.param("x" * 300_000 + "\n", id="300 kB"),
]


def corvelle(daemon, *args, stdin=b"", **kw):
    return run(CORVELLE, args, daemon.port, stdin=stdin, **kw)


def stored(daemon, slot):
    return daemon.sql("SELECT content FROM clipboard_slots WHERE slot_index = ?", (slot,))[0][0]


@pytest.mark.parametrize("text", TEXTS)
def test_a_slot_round_trips_byte_for_byte_through_standard_input(daemon, text):
    data = text.encode()
    r = corvelle(daemon, "slot", "4", "--set", "-", stdin=data)
    assert (r.returncode, r.stderr) == (0, b"")
    assert stored(daemon, 4) == text
    r = corvelle(daemon, "slot", "4")
    assert (r.returncode, r.stdout, r.stderr) == (0, data, b"")


# An argument can hold neither NUL bytes nor more than 128 kB.
@pytest.mark.parametrize("text", [t for t in TEXTS if "\0" not in t.values[0] and len(t.values[0]) < 100_000])
def test_a_slot_round_trips_from_the_argument(daemon, text):
    r = corvelle(daemon, "slot", "9", "--set", text)
    assert r.returncode == 0, r.stderr
    assert corvelle(daemon, "slot", "9").stdout == text.encode()


def test_newline_is_added_only_when_asked(daemon):
    corvelle(daemon, "slot", "1", "--set", "no end")
    assert corvelle(daemon, "slot", "1").stdout == b"no end"
    assert corvelle(daemon, "slot", "1", "--newline").stdout == b"no end\n"


def test_set_accepts_text_that_looks_like_an_option(daemon):
    for text in ("-", "--help", "--clear"):
        words = ["--set", text] if text != "-" else ["--set=-"]
        r = corvelle(daemon, "slot", "2", *words, stdin=b"from stdin")
        assert r.returncode == 0, r.stderr
        assert stored(daemon, 2) == ("from stdin" if text == "-" else text)


def test_clear_empties_the_slot(daemon):
    corvelle(daemon, "slot", "3", "--set", "gone soon")
    r = corvelle(daemon, "slot", "3", "--clear")
    assert r.returncode == 0, r.stderr
    assert stored(daemon, 3) == ""
    assert corvelle(daemon, "slot", "3").stdout == b""


def test_slots_lists_one_line_per_slot_with_escapes(daemon):
    corvelle(daemon, "slot", "1", "--set", "a\tb\\c\r\nd\x01")
    corvelle(daemon, "slot", "5", "--set", "five")
    r = corvelle(daemon, "slots")
    assert r.returncode == 0
    lines = r.stdout.decode().split("\n")
    assert lines[-1] == ""
    assert lines[:-1] == ["1\ta\\tb\\\\c\\r\\nd\\x01", "2\t", "3\t", "4\t", "5\tfive", "6\t", "7\t", "8\t", "9\t"]


def test_slots_json_is_the_daemons_records(daemon):
    corvelle(daemon, "slot", "7", "--set", "seven\r\n")
    records = json.loads(corvelle(daemon, "slots", "--json").stdout)
    assert [r["slot_index"] for r in records] == list(range(1, 10))
    assert records[6]["content"] == "seven\r\n"
    assert all(set(r) == {"content", "slot_index", "updated_at"} for r in records)


def test_stage_files_and_unstage(daemon, tmp_path):
    (tmp_path / "a.txt").write_text("a")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "b c.txt").write_text("b")
    r = corvelle(daemon, "stage", "a.txt", "sub/../sub/b c.txt", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    ids = r.stdout.decode().split()
    assert len(ids) == 2

    listing = corvelle(daemon, "files").stdout.decode().splitlines()  # in the shelf's order: newest first
    assert listing == [f"{ids[1]}\t{tmp_path}/sub/b c.txt", f"{ids[0]}\t{tmp_path}/a.txt"]
    records = json.loads(corvelle(daemon, "files", "--json").stdout)
    assert [r["id"] for r in records] == ids[::-1]
    assert all("thumbnail" not in r for r in records)

    r = corvelle(daemon, "unstage", ids[0])
    assert r.returncode == 0, r.stderr
    assert corvelle(daemon, "files").stdout.decode() == f"{ids[1]}\t{tmp_path}/sub/b c.txt\n"


def test_paste_puts_the_slot_on_the_clipboard(tmp_path, x_display):
    d = Daemon(str(tmp_path), env={"DISPLAY": x_display}).start()
    try:
        corvelle(d, "slot", "6", "--set", "to the clipboard\r\n  ")
        r = corvelle(d, "paste", "6")
        assert (r.returncode, r.stdout, r.stderr) == (0, b"", b"")
        assert read_clipboard(x_display) == b"to the clipboard\r\n  "
    finally:
        d.stop()


USAGE_ERRORS = [
    ["frobnicate"], ["slot"], ["slot", "0"], ["slot", "10"], ["slot", "x"], ["slot", "1", "--bogus"],
    ["slot", "1", "--set"], ["slot", "1", "--clear", "--newline"], ["slot", "1", "--clear", "extra"],
    ["paste"], ["paste", "1", "2"], ["slots", "--xml"], ["files", "extra"], ["stage"], ["unstage"],
    ["stage", "--force", "x"],
]


@pytest.mark.parametrize("args", USAGE_ERRORS, ids=" ".join)
def test_usage_errors_exit_2_and_change_nothing(daemon, args):
    before = daemon.sql("SELECT content FROM clipboard_slots ORDER BY slot_index")
    r = corvelle(daemon, *args)
    assert r.returncode == 2
    assert r.stdout == b""
    assert b"corvelle --help" in r.stderr
    assert daemon.sql("SELECT content FROM clipboard_slots ORDER BY slot_index") == before


def test_text_that_is_not_utf8_is_a_usage_error(daemon):
    r = corvelle(daemon, "slot", "1", "--set", "-", stdin=b"caf\xe9")
    assert r.returncode == 2
    assert b"UTF-8" in r.stderr
    assert stored(daemon, 1) == ""


@pytest.mark.parametrize("data,status,message", [
    (b"x" * (16 * 1024 * 1024 + 1), 2, b"more than a slot can take"),
    (b"\0" * (3 * 1024 * 1024), 1, b"the daemon reads at most"),  # six bytes each once encoded
], ids=["over 16 MiB", "over 16 MiB encoded"])
def test_text_too_large_for_one_request_is_refused_before_sending(daemon, data, status, message):
    r = corvelle(daemon, "slot", "1", "--set", "-", stdin=data)
    assert r.returncode == status
    assert message in r.stderr
    assert stored(daemon, 1) == ""
    assert corvelle(daemon, "slot", "1").returncode == 0  # the daemon is still there


DAEMON_ERRORS = [
    (["paste", "2"], b"Slot is empty"),
    (["unstage", "no-such-id"], b"no-such-id: "),
    (["stage", "/nonexistent/file"], b"/nonexistent/file: "),
]


@pytest.mark.parametrize("args,message", DAEMON_ERRORS, ids=lambda v: " ".join(v) if isinstance(v, list) else "")
def test_a_refusal_exits_1_with_the_daemons_message(daemon, args, message):
    r = corvelle(daemon, *args)
    assert r.returncode == 1
    assert message in r.stderr


def test_one_failed_item_does_not_stop_the_others(daemon, tmp_path):
    (tmp_path / "ok.txt").write_text("ok")
    r = corvelle(daemon, "stage", "missing.txt", "ok.txt", cwd=tmp_path)
    assert r.returncode == 1
    assert len(r.stdout.split()) == 1
    assert corvelle(daemon, "files").stdout.decode().endswith(f"\t{tmp_path}/ok.txt\n")


@pytest.mark.parametrize("args", [["slot", "1"], ["slot", "1", "--set", "x"], ["slot", "1", "--clear"],
                                  ["paste", "1"], ["slots"], ["files", "--json"], ["stage", "/etc/hostname"],
                                  ["unstage", "some-id"]], ids=" ".join)
def test_no_daemon_exits_3(args):
    r = run(CORVELLE, args, free_port())
    assert r.returncode == 3
    assert b"cannot connect to the daemon" in r.stderr
    assert r.stdout == b""


@pytest.mark.parametrize("answer", [b"", b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"],
                         ids=["silent", "half a handshake"])
def test_a_daemon_that_never_answers_cannot_hold_the_script(answer):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]
        proc = subprocess.Popen([str(CORVELLE), "slot", "1"], env={"PATH": "/usr/bin:/bin", "CORVELLE_PORT": str(port)},
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        conn, _ = listener.accept()
        with conn:
            conn.sendall(answer)
            start = time.monotonic()
            out, err = proc.communicate(timeout=60)
    assert proc.returncode == 3
    assert b"no answer in time" in err
    assert out == b""
    assert time.monotonic() - start < 30


FOREIGN_LISTENER = Path(__file__).resolve().parents[2] / "app" / "tests" / "foreign_listener.py"


@pytest.fixture
def foreign_listener():
    """Another user's program (uid 65534) on a free port; yields the port and
    a function that returns the first `count` lines it says after listening."""
    if os.geteuid() != 0:
        pytest.skip("playing another user needs root")
    port = free_port()
    proc = subprocess.Popen(["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/python3", "-c", FOREIGN_LISTENER.read_text(), str(port), "--websocket"],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "listening"
    said = []
    threading.Thread(target=lambda: said.extend(line.strip() for line in proc.stdout), daemon=True).start()

    def heard(count):
        deadline = time.monotonic() + 10
        while len(said) < count and time.monotonic() < deadline:
            time.sleep(0.02)
        return said[:count]

    yield port, heard
    proc.kill()
    proc.wait()


@pytest.mark.parametrize("args", [["slot", "1", "--set", "secret"], ["slot", "1"], ["stage", "/etc/hostname"]],
                         ids=" ".join)
def test_another_users_program_on_the_port_gets_not_one_byte(foreign_listener, args):
    port, heard = foreign_listener
    r = run(CORVELLE, args, port, stdin=b"")
    assert r.returncode == 3
    assert r.stderr.startswith(b"corvelle: ")  # `stage` names the file first
    assert r.stderr.endswith(f"Port {port} is held by another user's program (uid 65534): not connecting\n".encode())
    assert r.stderr.count(b"\n") == 1
    assert r.stdout == b""
    # It saw a connection come and go, and nothing on it.
    assert heard(2) == ["accepted", "received 0"]


def test_version_needs_no_display():
    for args in (["--version"], ["-v"]):
        r = run(CORVELLE, args, free_port())
        assert r.returncode == 0
        assert re.fullmatch(rb"corvelle \d+\.\d+\.\d+\n", r.stdout)


def test_help_lists_every_command():
    for args in (["--help"], ["help"], ["slot", "--help"], ["files", "-h"]):
        r = run(CORVELLE, args, free_port())
        assert r.returncode == 0
        for word in (b"slot N", b"--set", b"--clear", b"paste N", b"slots", b"stage FILE", b"files",
                     b"unstage ID", b"show", b"toggle", b"Exit status"):
            assert word in r.stdout
