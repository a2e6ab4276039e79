# SPDX-License-Identifier: MIT
"""The daemon under load, with a stalled client, killed mid-write and on a
failing file system. CORVELLE_SOAK=1 turns the load test into the long run."""

import json
import os
import random
import re
import select
import signal
import sqlite3
import stat
import subprocess
import sys
import threading
import time

import pytest

from daemon import Daemon
from wsclient import WsClient

SOAK = os.environ.get("CORVELLE_SOAK") == "1"


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def answer_to(client, id, timeout=30):
    """The response to `id`, skipping events without decoding them."""
    while True:
        text = client.recv_text(timeout)
        if text.startswith('{"id":"' + id + '","type":"response"'):
            return json.loads(text)
        assert '"type":"event"' in text[:60], f"unexpected message while waiting for {id}: {text[:200]}"


MIX = [  # method, payload maker; about one request in twenty changes a slot
    *[("ping", lambda i: None)] * 6,
    *[("state.sync", lambda i: None)] * 4,
    *[("clipboard.get_slots", lambda i: None)] * 3,
    *[("files.list", lambda i: None)] * 3,
    *[("files.check_exists", lambda i: {"file_path": "/etc/hostname"})] * 3,
    ("clipboard.set_slot", lambda i: {"slot_index": i % 9 + 1, "content": f"load {i}"}),
]


def daemon_with_images(tmp_path, count, thumbnail_bytes):
    """A started daemon whose store already holds `count` staged images with
    thumbnails of random bytes."""
    d = Daemon(str(tmp_path), log_filter="warn").start()
    d.stop()
    with sqlite3.connect(d.db_path) as db:
        db.executemany("INSERT INTO file_references (id, file_path, file_name, is_image, thumbnail, sort_order,"
                       " added_at) VALUES (?, '/x.png', 'x.png', 1, ?, ?, '2026-01-01T00:00:00.000Z')",
                       [(f"f{i}", os.urandom(thumbnail_bytes), i) for i in range(count)])
    return Daemon(str(tmp_path), port=d.port, log_filter="warn").start()


def test_many_clients_with_mixed_requests(tmp_path):
    clients, requests = (100, 1000) if SOAK else (20, 100)
    d = Daemon(str(tmp_path), log_filter="warn").start()
    try:
        warm = WsClient(d.port)
        warm.recv_json()
        warm.close()
        time.sleep(0.3)
        idle = rss_kb(d.proc.pid)
        failures = []

        def run(n):
            try:
                rng = random.Random(n)
                c = WsClient(d.port, timeout=60)
                c.recv_text()
                for i in range(requests):
                    method, payload = rng.choice(MIX)
                    id = f"c{n}-{i}"
                    msg = {"id": id, "type": "request", "method": method}
                    if payload(i) is not None:
                        msg["payload"] = payload(i)
                    c.send_json(msg)
                    reply = answer_to(c, id, timeout=60)
                    if "error" in reply:
                        failures.append(reply)
                c.close()
            except Exception as e:  # noqa: BLE001 - every failure is reported below
                failures.append(f"client {n}: {e!r}")

        threads = [threading.Thread(target=run, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []
        assert d.proc.poll() is None
        time.sleep(1.0)
        after = rss_kb(d.proc.pid)
        print(f"resident memory: {idle} kB idle, {after} kB after the load")
        # AddressSanitizer holds freed memory in quarantine: no measure of ours there.
        if os.environ.get("CORVELLE_SANITIZED") != "1":
            assert after < idle + 16 * 1024, f"resident memory {idle} kB idle, {after} kB after the load"
    finally:
        assert d.stop() == 0


def test_stalled_client_stays_open_and_catches_up(tmp_path):
    # Big states, so the stalled client really falls behind.
    d = daemon_with_images(tmp_path, 10, 10_000)
    try:
        stalled = WsClient(d.port, receive_buffer=4096)
        stalled.recv_json()
        busy = WsClient(d.port, timeout=30)
        busy.recv_json()
        for i in range(1000):
            busy.send_json({"id": f"s{i}", "type": "request", "method": "clipboard.set_slot",
                            "payload": {"slot_index": i % 9 + 1, "content": f"change {i}"}})
            assert answer_to(busy, f"s{i}")["payload"] == {"status": "ok"}
        final = busy.request("state.sync")["payload"]

        events = []
        while True:
            try:
                events.append(stalled.recv_json(timeout=2))
            except TimeoutError:
                break
        assert events, "the stalled client got nothing"
        assert len(events) < 1000, "the client never fell behind: the test proves nothing"
        assert events[-1]["method"] == "state.updated"
        assert events[-1]["payload"] == final
        assert stalled.request("ping")["payload"] == {"status": "pong"}  # still open
        stalled.close()
        busy.close()
    finally:
        d.stop()


def test_stalled_client_holds_no_more_than_the_newest_state(tmp_path):
    # A state of about 8 MB.
    d = daemon_with_images(tmp_path, 80, 75_000)
    try:
        stalled = WsClient(d.port, receive_buffer=4096)  # never reads, not even its first state
        busy = WsClient(d.port, timeout=60)
        state_kb = len(busy.recv_text(timeout=60)) // 1024
        assert state_kb > 7 * 1024

        def change(i):
            busy.send_json({"id": f"s{i}", "type": "request", "method": "clipboard.set_slot",
                            "payload": {"slot_index": i % 9 + 1, "content": f"change {i}"}})
            assert answer_to(busy, f"s{i}", timeout=60)["payload"] == {"status": "ok"}

        for i in range(3):  # the steady state's peak (a state built while another is queued) is reached
            change(i)
        time.sleep(0.3)
        before = rss_kb(d.proc.pid)
        for i in range(3, 103):
            change(i)
        time.sleep(0.5)
        after = rss_kb(d.proc.pid)
        print(f"resident memory: {before} kB before, {after} kB after 100 changes of a {state_kb} kB state")
        # AddressSanitizer holds freed memory in quarantine: no measure of ours there.
        if os.environ.get("CORVELLE_SANITIZED") != "1":
            assert after - before < 2 * state_kb, f"{before} kB before, {after} kB after"
        busy.close()
        stalled.close(wait_for_reply=False)
    finally:
        d.stop()


def test_client_that_never_reads_blocks_nobody(tmp_path):
    # A first state far larger than the socket buffers.
    d = daemon_with_images(tmp_path, 600, 20_000)
    try:
        silent = WsClient(d.port, receive_buffer=4096)  # never reads, not even its first state
        time.sleep(0.5)
        other = WsClient(d.port, timeout=30)
        other.recv_json()
        assert other.request("clipboard.set_slot", {"slot_index": 1, "content": "still served"},
                             timeout=10)["payload"] == {"status": "ok"}
        assert other.request("clipboard.get_slots", timeout=10)["payload"][0]["content"] == "still served"
        other.close()
        silent.close(wait_for_reply=False)
    finally:
        d.stop()


def test_kill_during_writes_loses_nothing_acknowledged(tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (files / "note.txt").write_text("n")
    d = Daemon(str(tmp_path), log_filter="warn").start()
    c = WsClient(d.port)
    c.recv_json()
    acked_slots, acked_files, in_flight = {}, [], [None]
    stop = threading.Event()

    def write():
        i = 0
        try:
            while not stop.is_set():
                if i % 2:
                    in_flight[0] = ("slot", i % 9 + 1, f"value {i}")
                    reply = c.request("clipboard.set_slot", {"slot_index": i % 9 + 1, "content": f"value {i}"})
                    assert reply["payload"] == {"status": "ok"}
                    acked_slots[i % 9 + 1] = f"value {i}"
                else:
                    in_flight[0] = ("file",)
                    reply = c.request("files.add", {"file_path": str(files / "note.txt")})
                    acked_files.append(reply["payload"]["id"])
                in_flight[0] = None
                i += 1
        except Exception:  # noqa: BLE001 - the daemon was killed under it
            pass

    writer = threading.Thread(target=write)
    writer.start()
    time.sleep(1.5)
    d.proc.kill()
    d.proc.wait()
    stop.set()
    writer.join()
    assert len(acked_files) > 10

    with sqlite3.connect(d.db_path) as db:
        assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        slots = dict(db.execute("SELECT slot_index, content FROM clipboard_slots").fetchall())
        ids = {row[0] for row in db.execute("SELECT id FROM file_references")}
    pending = in_flight[0]
    for slot, content in acked_slots.items():
        assert slots[slot] == content or (pending and pending[0] == "slot" and pending[1] == slot)
    assert set(acked_files) <= ids
    assert len(ids) - len(acked_files) <= 1

    d2 = Daemon(str(tmp_path), port=d.port).start()  # and it opens again
    try:
        with WsClient(d2.port) as c2:
            assert len(c2.recv_json()["payload"]["file_references"]) == len(ids)
    finally:
        d2.stop()


@pytest.fixture
def small_fs(tmp_path):
    """A 2 MB file system of our own for the store, to fill up."""
    mount = tmp_path / "fs"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", str(mount)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a file system here")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=True)


def test_full_disk_is_an_error_of_the_request(tmp_path, small_fs):
    d = Daemon(str(tmp_path), env={"XDG_DATA_HOME": str(small_fs)}).start()
    try:
        c = WsClient(d.port)
        c.recv_json()
        filler = small_fs / "filler"
        subprocess.run(["dd", "if=/dev/zero", f"of={filler}", "bs=64k"], capture_output=True)
        reply = c.request("clipboard.set_slot", {"slot_index": 1, "content": "x" * 300_000})
        assert reply["error"] == {"code": "SET_ERROR", "message": "database or disk is full"}
        c.expect_silence()
        assert c.request("ping")["payload"] == {"status": "pong"}
        assert c.request("clipboard.get_slots")["payload"][0]["content"] == ""
        filler.unlink()
        assert c.request("clipboard.set_slot", {"slot_index": 1, "content": "room again"})["payload"] == {"status": "ok"}
        c.close()
    finally:
        d.stop()


def private_folders(folder):
    return sorted(n for n in os.listdir(folder) if re.fullmatch(r"corvelle-\d+-\w{6}", n))


def processes_named(marker):
    return subprocess.run(["pgrep", "-f", marker], capture_output=True, text=True).stdout.split()


@pytest.mark.parametrize("tool", ["vipsthumbnail", "xclip"])
def test_tools_die_with_a_killed_daemon(tmp_path, fake_tools, tool):
    marker = f"corvelle-orphan-{os.getpid()}-{time.monotonic_ns()}"
    path = fake_tools(tool, f"exec -a {marker} sleep 60", shell="/bin/bash") + ":/usr/bin:/bin"
    d = Daemon(str(tmp_path), env={"PATH": path}).start()
    c = WsClient(d.port)
    c.recv_json()
    if tool == "vipsthumbnail":
        image = tmp_path / "photo.png"
        image.write_bytes(b"\x89PNG\r\n\x1a\n")  # the stand-in never reads it
        c.request("files.add", {"file_path": str(image)})
    else:
        c.request("clipboard.set_slot", {"slot_index": 1, "content": "x"})
        c.send_json({"id": "p", "type": "request", "method": "clipboard.paste_slot", "payload": {"slot_index": 1}})
    deadline = time.monotonic() + 5
    while not processes_named(marker) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert processes_named(marker), f"{tool} did not start"
    left = private_folders(d.env["TMPDIR"])
    try:
        os.kill(d.proc.pid, signal.SIGKILL)
        d.wait_exit()
        deadline = time.monotonic() + 1
        while processes_named(marker) and time.monotonic() < deadline:
            time.sleep(0.02)
        assert processes_named(marker) == []
    finally:
        c.close()
        d.stop()
        for pid in processes_named(marker):  # left by a daemon that failed the test
            os.kill(int(pid), signal.SIGKILL)

    assert len(left) == 1
    again = Daemon(str(tmp_path), port=d.port).start()
    try:
        now = private_folders(again.env["TMPDIR"])
        assert left[0] not in now and len(now) == 1
    finally:
        again.stop()


def test_next_start_removes_only_folders_of_daemons_that_are_gone(tmp_path):
    shared = tmp_path / "shared-tmp"
    shared.mkdir()
    env = {"TMPDIR": str(shared)}
    live = Daemon(str(tmp_path / "live"), env=env).start()
    try:
        (live_folder,) = private_folders(shared)
        killed = Daemon(str(tmp_path / "killed"), env=env).start()
        (killed_folder,) = set(private_folders(shared)) - {live_folder}
        (shared / killed_folder / "corvelle_thumb_x.jpg").write_bytes(b"half made")
        os.kill(killed.proc.pid, signal.SIGKILL)
        killed.wait_exit()
        killed.stop()

        finished = subprocess.Popen(["true"])
        finished.wait()
        gone = finished.pid
        target = tmp_path / "target"
        target.mkdir()
        (target / "keep").write_text("k")
        cases = {  # name: whether the next start removes it
            killed_folder: True,
            f"corvelle-{os.getpid()}-reused": True,  # the pid now runs another program
            live_folder: False,
            f"corvelle-{gone}-others": False,  # another user's
            f"corvelle-{gone}-linked": False,  # a link, not a folder
            "corvelle-notes": False,  # not our pattern
        }
        (shared / f"corvelle-{os.getpid()}-reused").mkdir(mode=0o700)
        (shared / f"corvelle-{gone}-others").mkdir(mode=0o700)
        os.chown(shared / f"corvelle-{gone}-others", 65534, 65534)
        os.symlink(target, shared / f"corvelle-{gone}-linked")
        (shared / "corvelle-notes").mkdir()

        third = Daemon(str(tmp_path / "third"), env=env).start()
        third.stop()
        for name, removed in cases.items():
            assert os.path.lexists(shared / name) != removed, name
        assert (target / "keep").read_text() == "k"
    finally:
        live.stop()
    assert private_folders(shared) == [f"corvelle-{gone}-linked", f"corvelle-{gone}-others"]


class SilentMount:
    """A FUSE mount whose server never answers a look-up (silent_fuse.py)."""

    def __init__(self, root):
        self.path = root / "dead"
        self.path.mkdir()
        device = "/dev/fuse"
        if not os.path.exists(device):  # a node of our own for the same device, nothing system-wide
            device = str(root / "fuse")
            try:
                os.mknod(device, stat.S_IFCHR | 0o600, os.makedev(10, 229))
            except OSError as e:
                pytest.skip(f"no /dev/fuse and none can be made: {e}")
        self.server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "silent_fuse.py"),
                                        device, str(self.path)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       text=True)
        ready, _, _ = select.select([self.server.stdout], [], [], 10)
        if not ready or self.server.stdout.readline().strip() != "mounted":
            self.release()
            pytest.skip(f"cannot mount a FUSE file system here: {self.server.stderr.read().strip()}")

    def release(self):
        """Ends the server: every call waiting inside the mount then fails at once."""
        if self.server.poll() is None:
            self.server.kill()
        self.server.wait()
        subprocess.run(["umount", "-l", str(self.path)], capture_output=True)


@pytest.fixture
def silent_mount(tmp_path):
    mount = SilentMount(tmp_path)
    try:
        yield mount
    finally:
        mount.release()


def test_dead_file_system_holds_only_its_own_requests(tmp_path, silent_mount):
    d = Daemon(str(tmp_path)).start()
    dead = str(silent_mount.path / "photo.png")
    try:
        waiting = {"add": "files.add", "check-1": "files.check_exists", "check-2": "files.check_exists"}
        clients = {id: WsClient(d.port) for id in waiting}
        other = WsClient(d.port)
        for c in [*clients.values(), other]:
            c.recv_json()
        sent = time.monotonic()
        for id, method in waiting.items():
            clients[id].send_json({"id": id, "type": "request", "method": method, "payload": {"file_path": dead}})
        time.sleep(0.5)  # all three are inside the dead mount by now

        for method, payload, answer in [
            ("ping", None, {"status": "pong"}),
            ("clipboard.set_slot", {"slot_index": 1, "content": "meanwhile"}, {"status": "ok"}),
            ("files.check_exists", {"file_path": "/etc/hostname"}, {"exists": True}),
        ]:
            asked = time.monotonic()
            assert other.request(method, payload, timeout=2)["payload"] == answer, method
            assert time.monotonic() - asked < 1, method
        newcomer = WsClient(d.port, timeout=2)
        assert newcomer.recv_json(timeout=2)["payload"]["clipboard_slots"][0]["content"] == "meanwhile"
        newcomer.close()

        expected = {"add": "ADD_ERROR", "check-1": "CHECK_ERROR", "check-2": "CHECK_ERROR"}
        for id, c in clients.items():
            reply = answer_to(c, id, timeout=8)
            assert reply["error"] == {"code": expected[id], "message": f"File system did not answer: {dead}"}
        assert 4.5 < time.monotonic() - sent < 6.5
        assert other.request("files.list")["payload"] == []

        # Its threads are still held: other paths are looked at all the same.
        assert other.request("files.check_exists", {"file_path": "/etc/hostname"}, timeout=2)["payload"] == \
            {"exists": True}
        for c in [*clients.values(), other]:
            c.close()

        # Shutdown does not wait for the held threads (the kernel keeps the
        # process itself until the mount lets them go).
        d.proc.send_signal(signal.SIGTERM)
        d.wait_for_log("Daemon stopped", timeout=3)
        silent_mount.release()
        assert d.wait_exit(5) == 0
    finally:
        silent_mount.release()
        d.stop()
