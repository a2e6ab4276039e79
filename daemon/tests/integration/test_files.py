# SPDX-License-Identifier: MIT
"""Staged files, thumbnails and reordering, through the real daemon with the
real image tool on images the tests make themselves."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from daemon import Daemon
from wsclient import WsClient

IMAGE_TYPES = ["png", "jpg", "jpeg", "gif", "bmp", "tiff", "webp", "heic"]


def make_image(path, width=600, height=400):
    path = str(path)
    if path.endswith(".heic"):
        png = path + ".src.png"
        make_image(png, width, height)
        subprocess.run(["heif-enc", png, "-o", path], check=True, capture_output=True)
        os.remove(png)
        return path
    subprocess.run(["convert", "-size", f"{width}x{height}", "xc:red", "-fill", "blue",
                    "-draw", f"circle {width // 2} {height // 2} {width // 2} {height // 4}", path],
                   check=True, capture_output=True)
    return path


def jpeg_size(data, folder):
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    path = os.path.join(folder, f"check-{time.monotonic_ns()}.jpg")
    with open(path, "wb") as f:
        f.write(data)
    out = subprocess.run(["identify", "-format", "%m %w %h", path], check=True, capture_output=True, text=True).stdout
    os.remove(path)
    kind, w, h = out.split()
    assert kind == "JPEG"
    return int(w), int(h)


def temp_files(folder):
    """What the thumbnail jobs left, in the private folder or beside it."""
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if n.startswith("corvelle_")]


@pytest.fixture
def files_dir(tmp_path):
    d = tmp_path / "files"
    d.mkdir()
    return d


@pytest.fixture
def fdaemon(tmp_path, files_dir):
    d = Daemon(str(tmp_path), cwd=str(files_dir)).start()
    yield d
    d.stop()


@pytest.fixture
def client(fdaemon):
    c = WsClient(fdaemon.port)
    c.recv_json()
    yield c
    c.close()


def add(client, path):
    reply = client.request("files.add", {"file_path": str(path)})
    if "error" not in reply:
        event = client.recv_json()
        assert event["method"] == "state.updated"
    return reply


def listed(client):
    return client.request("files.list")["payload"]


def wait_for_thumbnail(client, file_id, timeout=20):
    """The job's two events, in order; returns the entry from the second."""
    deadline = time.monotonic() + timeout
    while True:
        msg = client.recv_json(max(0.01, deadline - time.monotonic()))
        if msg.get("method") == "file.thumbnail_ready":
            assert msg["payload"] == {"file_id": file_id}
            state = client.recv_json()
            assert state["method"] == "state.updated"
            return next(f for f in state["payload"]["file_references"] if f["id"] == file_id)


def test_names_types_and_sizes(client, files_dir):
    (files_dir / "archive.tar.gz").write_bytes(b"x" * 10)
    (files_dir / "README").write_text("read me")
    (files_dir / ".bashrc").write_text("")
    (files_dir / "ends.").write_text("")
    (files_dir / "Photo.JPG").write_bytes(b"not really a photo")
    (files_dir / "Map.TIF").write_text("")
    (files_dir / "folder").mkdir()
    cases = [  # path, file_name, file_type, is_image, size
        (files_dir / "Photo.JPG", "Photo.JPG", "jpg", True, 18),
        (files_dir / "archive.tar.gz", "archive.tar.gz", "gz", False, 10),
        (files_dir / "README", "README", None, False, 7),
        (files_dir / ".bashrc", ".bashrc", None, False, 0),
        (files_dir / "ends.", "ends.", None, False, 0),
        (files_dir / "Map.TIF", "Map.TIF", "tif", False, 0),
        (files_dir / "folder", "folder", None, False, os.stat(files_dir / "folder").st_size),
        (f"{files_dir}/folder/", "folder", None, False, os.stat(files_dir / "folder").st_size),
        ("/", "unknown", None, False, os.stat("/").st_size),
        (f"{files_dir}/folder/..", "unknown", None, False, os.stat(files_dir).st_size),
        ("README", "README", None, False, 7),  # relative to the daemon's folder, stored unchanged
    ]
    for path, name, kind, image, size in cases:
        entry = add(client, path)["payload"]
        assert (entry["file_path"], entry["file_name"], entry["file_type"], entry["is_image"], entry["file_size"]) == \
            (str(path), name, kind, image, size), path
        assert entry["thumbnail"] is None
        assert list(entry) == sorted(entry)


def test_missing_path_changes_nothing(client, files_dir):
    reply = client.request("files.add", {"file_path": "/no/such/file.png"}, id="m")
    assert reply == {"id": "m", "type": "response", "error": {"code": "ADD_ERROR",
                                                                "message": "File not found: /no/such/file.png"}}
    client.expect_silence()
    assert listed(client) == []


def test_same_path_twice_and_sort_order_restarts(client, files_dir):
    path = files_dir / "notes.txt"
    path.write_text("n")
    first = add(client, path)["payload"]
    second = add(client, path)["payload"]
    assert first["id"] != second["id"]
    assert (first["sort_order"], second["sort_order"]) == (1, 2)
    assert [f["id"] for f in listed(client)] == [second["id"], first["id"]]
    for entry in (first, second):
        assert client.request("files.remove", {"id": entry["id"]})["payload"] == {"status": "ok"}
        client.recv_json()
    assert add(client, path)["payload"]["sort_order"] == 1


def test_remove_leaves_the_file_and_a_second_remove_fails(client, files_dir):
    path = files_dir / "keep.txt"
    path.write_text("k")
    entry = add(client, path)["payload"]
    assert client.request("files.remove", {"id": entry["id"]})["payload"] == {"status": "ok"}
    assert client.recv_json()["payload"]["file_references"] == []
    assert path.exists()
    again = client.request("files.remove", {"id": entry["id"]})
    assert again["error"] == {"code": "REMOVE_ERROR", "message": f"File reference not found: {entry['id']}"}
    gone = client.request("files.get_thumbnail", {"id": entry["id"]})
    assert gone["error"] == {"code": "NOT_FOUND", "message": "File not found"}
    client.expect_silence()


@pytest.mark.parametrize("method, payload, message", [
    ("files.add", None, "Missing file_path"),
    ("files.add", {"file_path": 7}, "Missing file_path"),
    ("files.check_exists", {"path": "/"}, "Missing file_path"),
    ("files.remove", {}, "Missing id"),
    ("files.remove", {"id": None}, "Missing id"),
    ("files.get_thumbnail", {"id": 1}, "Missing id"),
    ("files.reorder", {"from_index": 0}, "Missing from_index or to_index"),
    ("files.reorder", {"from_index": "0", "to_index": 1}, "Missing from_index or to_index"),
    ("files.reorder", {"from_index": 0, "to_index": 1.0}, "Missing from_index or to_index"),
])
def test_parameter_errors(client, method, payload, message):
    reply = client.request(method, payload)
    assert reply["error"] == {"code": "INVALID_PARAMS", "message": message}
    client.expect_silence()


def test_paths_with_a_nul_byte_name_no_file(client):
    # The system call would read only "/etc" and find it.
    assert client.request("files.check_exists", {"file_path": "/etc\u0000/no/such"})["payload"] == {"exists": False}
    reply = client.request("files.add", {"file_path": "/etc/hostname\u0000/x.png"})
    assert reply["error"] == {"code": "ADD_ERROR", "message": "File not found: /etc/hostname\u0000/x.png"}
    client.expect_silence()


def special_file(kind, folder):
    """A path that names no regular file, made in `folder` where it must be."""
    if kind == "device":
        return "/dev/zero"
    if kind == "kernel file":
        return "/proc/self/mem"
    if kind == "fifo":
        os.mkfifo(folder / "pipe.png")
        return str(folder / "pipe.png")
    if kind == "socket":
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(str(folder / "listening.sock"))
        listener.close()  # the socket file stays
        return str(folder / "listening.sock")
    if kind == "link to a device":
        os.symlink("/dev/null", folder / "empty.png")
        return str(folder / "empty.png")
    raise ValueError(kind)


@pytest.mark.parametrize("kind", ["device", "kernel file", "fifo", "socket", "link to a device"])
def test_only_regular_files_are_staged(client, files_dir, kind):
    path = special_file(kind, files_dir)
    reply = client.request("files.add", {"file_path": path})
    assert reply["error"] == {"code": "ADD_ERROR", "message": f"Not a regular file: {path}"}
    client.expect_silence()
    assert listed(client) == []


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


# Run as the daemon's user (it serves no other): adds each path given, and
# prints each answer's error (null when staged), then the names listed.
ADD_AS_NOBODY = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    from wsclient import WsClient
    with WsClient(int(sys.argv[2])) as c:
        c.recv_json()
        for path in sys.argv[3:]:
            print(json.dumps(c.request("files.add", {"file_path": path}).get("error")))
        print(json.dumps([f["file_name"] for f in c.request("files.list")["payload"]]))
""")


def test_what_the_user_cannot_read_is_not_staged():
    if os.geteuid() != 0:
        pytest.skip("needs root to run the daemon as another user")
    root = tempfile.mkdtemp(prefix="corvelle-unreadable-")
    try:
        os.chmod(root, 0o755)
        d = Daemon(root, preexec=as_nobody)
        for owned in (d.home, d.env["TMPDIR"]):
            os.chown(owned, 65534, 65534)
        files = os.path.join(root, "files")
        os.mkdir(files)
        os.chmod(files, 0o755)
        for name, mode in [("secret.txt", 0o600), ("open.txt", 0o644)]:
            with open(os.path.join(files, name), "w") as f:
                f.write(name)
            os.chmod(os.path.join(files, name), mode)
        for name, mode in [("locked", 0o700), ("listable only", 0o744), ("open folder", 0o755)]:
            os.mkdir(os.path.join(files, name))
            os.chmod(os.path.join(files, name), mode)
        cases = [  # path, the error's message or None when it is staged
            ("/etc/shadow", "Cannot read: /etc/shadow"),
            (f"{files}/secret.txt", f"Cannot read: {files}/secret.txt"),
            (f"{files}/locked", f"Cannot read: {files}/locked"),
            (f"{files}/listable only", f"Cannot read: {files}/listable only"),
            ("/dev/zero", "Not a regular file: /dev/zero"),
            (f"{files}/open.txt", None),
            (f"{files}/open folder", None),
        ]
        d.start()
        try:
            out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                                  "-c", ADD_AS_NOBODY, os.path.dirname(__file__), str(d.port),
                                  *[path for path, _ in cases]], capture_output=True, text=True, timeout=30)
        finally:
            d.stop()
        assert out.returncode == 0, out.stderr
        *errors, names = [json.loads(line) for line in out.stdout.splitlines()]
        assert errors == [message and {"code": "ADD_ERROR", "message": message} for _, message in cases]
        assert names == ["open folder", "open.txt"]
    finally:
        shutil.rmtree(root)


def test_check_exists(client, files_dir):
    (files_dir / "here.txt").write_text("h")
    os.symlink(files_dir / "gone.txt", files_dir / "dangling")
    os.symlink(files_dir / "here.txt", files_dir / "link")
    for path, exists in [(files_dir / "here.txt", True), (files_dir / "link", True), (files_dir, True),
                         (files_dir / "dangling", False), ("/no/such/thing", False)]:
        assert client.request("files.check_exists", {"file_path": str(path)})["payload"] == {"exists": exists}, path
    client.expect_silence()


def test_png_leads_to_thumbnail_events(client, files_dir, fdaemon):
    image = make_image(files_dir / "wide.png", 600, 400)
    entry = add(client, image)["payload"]
    assert entry["is_image"] is True and entry["thumbnail"] is None
    done = wait_for_thumbnail(client, entry["id"])
    assert jpeg_size(base64.b64decode(done["thumbnail"], validate=True), fdaemon.root) == (256, 171)
    fetched = client.request("files.get_thumbnail", {"id": entry["id"]})["payload"]
    assert fetched == done
    assert temp_files(fdaemon.env["TMPDIR"]) == []


@pytest.mark.parametrize("kind", IMAGE_TYPES)
def test_every_image_type_gets_a_thumbnail(client, files_dir, fdaemon, kind):
    image = make_image(files_dir / f"picture.{kind.upper()}", 300, 500)
    entry = add(client, image)["payload"]
    done = wait_for_thumbnail(client, entry["id"])
    assert jpeg_size(base64.b64decode(done["thumbnail"]), fdaemon.root) == (154, 256)


def test_small_image_is_not_enlarged(client, files_dir, fdaemon):
    entry = add(client, make_image(files_dir / "tiny.gif", 40, 30))["payload"]
    done = wait_for_thumbnail(client, entry["id"])
    assert jpeg_size(base64.b64decode(done["thumbnail"]), fdaemon.root) == (40, 30)


def test_corrupt_image_gets_no_thumbnail(client, files_dir, fdaemon):
    (files_dir / "broken.png").write_bytes(os.urandom(2000))
    entry = add(client, files_dir / "broken.png")["payload"]
    client.expect_silence(2.0)
    assert client.request("files.get_thumbnail", {"id": entry["id"]})["payload"]["thumbnail"] is None
    assert temp_files(fdaemon.env["TMPDIR"]) == []


# Six bytes of header and one frame descriptor declaring 65535 x 65535 pixels:
# the image tool would claim gigabytes for it.
GIF_BOMB = (b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0, 0, 0)
            + b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + b"\x02\x02\x44\x01\x00;")


def tools_of(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return out.split()


# A FIFO named like an image never gets this far: it is not staged at all.
def test_hostile_images_hold_no_worker(client, files_dir, fdaemon):
    fine = make_image(files_dir / "fine.png", 300, 200)
    hostile = []
    for i in range(2):  # one for each job thread
        path = files_dir / f"bomb{i}.gif"
        path.write_bytes(GIF_BOMB)
        hostile.append(add(client, path)["payload"]["id"])
    entry = add(client, fine)["payload"]
    # Were a hostile job still running, the fine one would wait for its time limit (30 s).
    done = wait_for_thumbnail(client, entry["id"], timeout=10)
    assert jpeg_size(base64.b64decode(done["thumbnail"]), fdaemon.root) == (256, 171)
    deadline = time.monotonic() + 5
    while tools_of(fdaemon.proc.pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert tools_of(fdaemon.proc.pid) == []
    assert client.request("ping")["payload"] == {"status": "pong"}
    for file_id in hostile:
        assert client.request("files.get_thumbnail", {"id": file_id})["payload"]["thumbnail"] is None
    client.expect_silence(0.5)
    assert temp_files(fdaemon.env["TMPDIR"]) == []


@pytest.mark.parametrize("name, content", [
    ("drawing.png", b'<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">'
                    b'<rect width="300" height="200" fill="red"/></svg>'),
    ("raw.jpg", b"P6 300 200 255\n" + b"\x80" * (300 * 200 * 3)),
    ("photo.bmp", b'<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200"/>'),
], ids=["svg named png", "ppm named jpg", "svg named bmp"])
def test_content_for_untrusted_loaders_gets_no_thumbnail(client, files_dir, name, content):
    # The image tool would pick its loader by content, past the name.
    (files_dir / name).write_bytes(content)
    entry = add(client, files_dir / name)["payload"]
    client.expect_silence(3.0)
    assert client.request("files.get_thumbnail", {"id": entry["id"]})["payload"]["thumbnail"] is None


@pytest.fixture
def shared_tmp():
    """A sticky folder that every user may write to, as /tmp is, with the
    kernel's guard against following links planted there switched off (as
    many machines have it); both as they were afterwards."""
    if os.geteuid() != 0:
        pytest.skip("needs root to act as another user and to set fs.protected_symlinks")
    setting = "/proc/sys/fs/protected_symlinks"
    with open(setting) as f:
        before = f.read().strip()
    folder = tempfile.mkdtemp(prefix="shared-tmp-", dir="/tmp")
    os.chmod(folder, 0o1777)
    try:
        with open(setting, "w") as f:
            f.write("0")
        yield folder
    finally:
        with open(setting, "w") as f:
            f.write(before)
        shutil.rmtree(folder)


# Watches the shared folder, and every folder in it that it may read, for the
# link to the image being thumbnailed, and plants a link by the output's name
# to the file under attack.
ATTACKER = textwrap.dedent("""
    import os, sys, time
    shared, victim, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    planted = set()
    print("ready", flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for folder in [shared] + [os.path.join(shared, n) for n in os.listdir(shared)]:
            try:
                names = os.listdir(folder)
            except OSError:
                continue
            for name in names:
                if name.startswith("corvelle_src_"):
                    link = os.path.join(folder, "corvelle_thumb_" + name[len("corvelle_src_"):].rsplit(".", 1)[0] + ".jpg")
                    if link not in planted:
                        try:
                            os.symlink(victim, link)
                            planted.add(link)
                        except OSError:
                            pass
    print(len(planted))
""")


def test_another_user_cannot_redirect_the_thumbnail(tmp_path, files_dir, shared_tmp):
    victim = tmp_path / "precious.txt"
    victim.write_bytes(b"keep me")
    attacker = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                                 "-c", ATTACKER, shared_tmp, str(victim), "15"],
                                stdout=subprocess.PIPE, text=True)
    d = Daemon(str(tmp_path), env={"TMPDIR": shared_tmp}).start()
    try:
        assert attacker.stdout.readline().strip() == "ready"
        c = WsClient(d.port)
        c.recv_json()
        # Large enough that the tool takes a while before it writes its output.
        entry = add(c, make_image(files_dir / "big.png", 5000, 4000))["payload"]
        done = wait_for_thumbnail(c, entry["id"], timeout=30)
        assert jpeg_size(base64.b64decode(done["thumbnail"]), d.root) == (256, 205)
        assert victim.read_bytes() == b"keep me"
        c.close()
    finally:
        d.stop()
        attacker.kill()
        attacker.wait()
    assert victim.read_bytes() == b"keep me"
    ours = [n for n in os.listdir(shared_tmp) if os.lstat(os.path.join(shared_tmp, n)).st_uid == os.geteuid()]
    assert ours == []  # the private folder goes with the daemon


def test_non_image_starts_no_job(client, files_dir):
    (files_dir / "paper.pdf").write_bytes(b"%PDF-1.4\n")
    add(client, files_dir / "paper.pdf")
    client.expect_silence(1.0)


@pytest.mark.parametrize("name", ["-leading-dash.jpg", "photo[shrink=8].jpg", "a b [x] c.png", "--size=2x2.png"])
def test_file_names_are_never_options(client, files_dir, fdaemon, name):
    make_image(files_dir / name, 1200, 800)
    entry = add(client, name)["payload"]  # relative, as a path beginning with "-" must be
    done = wait_for_thumbnail(client, entry["id"])
    # A name read as loader options would shrink (or break) the image first.
    assert jpeg_size(base64.b64decode(done["thumbnail"]), fdaemon.root) == (256, 171)


def test_hanging_image_tool_blocks_no_request(tmp_path, files_dir, fake_tools):
    marker = f"corvelle-hang-{os.getpid()}-{time.monotonic_ns()}"
    path = fake_tools("vipsthumbnail", f"exec -a {marker} sleep 60", shell="/bin/bash") + ":/usr/bin:/bin"
    d = Daemon(str(tmp_path), env={"PATH": path}).start()
    try:
        c = WsClient(d.port)
        c.recv_json()
        for i in range(3):  # more jobs than the pool has threads
            add(c, make_image(files_dir / f"slow{i}.png", 50, 50))
        time.sleep(0.5)
        started = time.monotonic()
        assert c.request("ping")["payload"] == {"status": "pong"}
        assert len(c.request("state.sync")["payload"]["file_references"]) == 3
        assert c.request("clipboard.set_slot", {"slot_index": 1, "content": "go on"})["payload"] == {"status": "ok"}
        c.recv_json()
        entry = add(c, files_dir / "slow0.png")["payload"]
        assert entry["sort_order"] == 4
        assert time.monotonic() - started < 3
        assert subprocess.run(["pgrep", "-f", marker], capture_output=True).stdout != b""
        c.close()
    finally:
        assert d.stop() == 0  # at once: running tools are killed, not waited for


def test_reorder_moves_and_persists(tmp_path, files_dir):
    d = Daemon(str(tmp_path)).start()
    c = WsClient(d.port)
    c.recv_json()
    for name in "abcd":
        (files_dir / f"{name}.txt").write_text(name)
        add(c, files_dir / f"{name}.txt")

    def names():
        return [f["file_name"][0] for f in listed(c)]

    assert names() == list("dcba")
    assert c.request("files.reorder", {"from_index": 0, "to_index": 2})["payload"] == {"status": "ok"}
    event = c.recv_json()
    assert [f["file_name"][0] for f in event["payload"]["file_references"]] == list("cbda")
    assert c.request("files.reorder", {"from_index": 3, "to_index": 0})["payload"] == {"status": "ok"}
    c.recv_json()
    assert names() == list("acbd")

    assert c.request("files.reorder", {"from_index": 1, "to_index": 1})["payload"] == {"status": "ok"}
    for bad in [(4, 0), (0, 4), (-1, 0), (0, -1), (2147483647, 0), (4, 4), (-1, -1)]:
        reply = c.request("files.reorder", {"from_index": bad[0], "to_index": bad[1]})
        assert reply["error"] == {"code": "REORDER_ERROR", "message": "Index out of range"}, bad
    c.expect_silence()

    (files_dir / "e.txt").write_text("e")
    add(c, files_dir / "e.txt")
    assert names() == list("eacbd")  # a new file still comes first
    c.close()
    d.stop()

    d2 = Daemon(str(tmp_path), port=d.port).start()
    try:
        with WsClient(d2.port) as c2:
            state = c2.recv_json()["payload"]
        assert [f["file_name"][0] for f in state["file_references"]] == list("eacbd")
        orders = [f["sort_order"] for f in state["file_references"]]
        assert orders == sorted(orders, reverse=True) and len(set(orders)) == 5
    finally:
        d2.stop()


def test_reorder_of_an_empty_list(client):
    reply = client.request("files.reorder", {"from_index": 0, "to_index": 1})
    assert reply["error"] == {"code": "REORDER_ERROR", "message": "Index out of range"}
