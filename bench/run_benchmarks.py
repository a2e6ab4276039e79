#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Benchmarks of corvelle-daemon. Prints one "name: value" line per figure.

Every daemon runs with a private home folder and port; the load client
(ws_load) talks to it over real loopback WebSockets."""

import os
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../daemon/tests/integration"))

sys.path.insert(0, os.path.join(HERE, "../app/tests/ui"))
sys.path.insert(0, os.path.join(HERE, "../app/tests/wayland"))

from daemon import Daemon, free_port  # noqa: E402
from wsclient import WsClient  # noqa: E402
from desktop import Desktop  # noqa: E402
from sway_session import SwaySession  # noqa: E402
from kwin_session import KwinSession  # noqa: E402

BUILD = os.environ.get("CORVELLE_BUILD", os.path.join(HERE, "../build"))
WS_LOAD = os.path.join(BUILD, "bench/ws_load")
APP = os.path.join(BUILD, "bin/corvelle")
BARE_WINDOW = os.path.join(BUILD, "bench/bare_quick_window")
os.environ.setdefault("CORVELLE_DAEMON", os.path.join(BUILD, "bin/corvelle-daemon"))


def figure(name, value, unit=""):
    print(f"{name}: {value}{unit}", flush=True)


def ws_load(*args, compact=False):
    env = dict(os.environ, CORVELLE_BENCH_COMPACT="1" if compact else "0")
    out = subprocess.run([WS_LOAD, *map(str, args)], check=True, capture_output=True, text=True, timeout=600,
                         env=env).stdout
    return {k: float(v) for k, v in (word.split("=") for word in out.split())}


def quiet_daemon(root, **kw):
    return Daemon(root, log_filter="warn", **kw)


def latency(root):
    for clients in (1, 50):
        for method, label in (("ping", "ping"), ("state.sync", "state_sync"), ("clipboard.set_slot", "set_slot")):
            d = quiet_daemon(os.path.join(root, f"lat-{clients}-{label}")).start()
            try:
                r = ws_load("latency", d.port, clients, method, 2000)
            finally:
                d.stop()
            figure(f"{label}_p50_ms_{clients}_clients", f"{r['p50_us'] / 1000:.3f}")
            figure(f"{label}_p99_ms_{clients}_clients", f"{r['p99_us'] / 1000:.3f}")


def stalled(root):
    d = quiet_daemon(os.path.join(root, "stalled")).start()
    try:
        r = ws_load("latency", d.port, 10, "clipboard.set_slot", 1000, 1)
    finally:
        d.stop()
    figure("set_slot_p99_ms_10_clients_1_stalled", f"{r['p99_us'] / 1000:.3f}")


def seed_files(db_path, count, thumbnail_bytes):
    with sqlite3.connect(db_path) as db:
        rows = [(str(uuid.uuid4()), f"/tmp/bench/image{i}.png", f"image{i}.png", 123456, "png", 1,
                 os.urandom(thumbnail_bytes), i + 1, "2026-01-01T00:00:00.000Z") for i in range(count)]
        db.executemany("INSERT INTO file_references (id, file_path, file_name, file_size, file_type, is_image,"
                       " thumbnail, sort_order, added_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)


def daemon_with_1000_images(root, label):
    """A quiet daemon whose store holds 1,000 images with 10 KB thumbnails."""
    d = quiet_daemon(os.path.join(root, label)).start()
    d.stop()
    seed_files(d.db_path, 1000, 10 * 1024)
    return quiet_daemon(os.path.join(root, label), port=d.port).start()


def fanout(root):
    d = daemon_with_1000_images(root, "fanout")
    try:
        r = ws_load("fanout", d.port, 50, 20)
        figure("fanout_set_slot_to_last_of_50_clients_p50_ms", f"{r['p50_ms']:.1f}")
        s = ws_load("latency", d.port, 50, "state.sync", 300)
        figure("state_sync_p50_ms_1000_files_50_clients", f"{s['p50_us'] / 1000:.2f}")
    finally:
        d.stop()


def compact(root):
    """The compact state form against the full one, 1,000 images of 10 KB thumbnails."""
    d = daemon_with_1000_images(root, "compact")
    try:
        figure("state_bytes_1000_images", f"{ws_load('state_bytes', d.port)['bytes'] / 1e6:.2f}", " MB")
        figure("state_bytes_1000_images_compact", f"{ws_load('state_bytes', d.port, compact=True)['bytes'] / 1e3:.0f}",
               " KB")
        r = ws_load("fanout", d.port, 50, 20, compact=True)
        figure("fanout_set_slot_to_last_of_50_clients_p50_ms_compact", f"{r['p50_ms']:.1f}")
        out = subprocess.run([os.path.join(BUILD, "bench", "state_apply")], check=True, capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, CORVELLE_PORT=str(d.port))).stdout
        applied = {k: float(v) for k, v in (w.split("=") for w in out.split())}
        figure("app_main_thread_ms_per_state_1000_images", f"{applied['median_ms']:.2f}")
    finally:
        d.stop()


def median_seconds(run, times=9):
    samples = []
    for _ in range(times):
        start = time.monotonic()
        run()
        samples.append(time.monotonic() - start)
    return statistics.median(samples)


def thumbnail(root):
    data = os.path.join(BUILD, "bench-data")
    os.makedirs(data, exist_ok=True)
    big = os.path.join(data, "photo-6000x4000.jpg")
    if not os.path.exists(big):
        subprocess.run(["convert", "-size", "6000x4000", "plasma:fractal", "-quality", "90", big], check=True)
    out = os.path.join(root, "out.jpg")

    vips = median_seconds(lambda: subprocess.run(["vipsthumbnail", big, "--size", "256x256>", "-o", out], check=True))
    magick = median_seconds(lambda: subprocess.run(["convert", big, "-thumbnail", "256x256", out], check=True))

    d = quiet_daemon(os.path.join(root, "thumb")).start()
    try:
        c = WsClient(d.port)
        c.recv_json()

        def add_and_wait():
            reply = c.request("files.add", {"file_path": big}, timeout=60)
            file_id = reply["payload"]["id"]
            while True:
                msg = c.recv_json(60)
                if msg.get("method") == "file.thumbnail_ready" and msg["payload"]["file_id"] == file_id:
                    c.recv_json(60)  # its state event
                    return
        daemon_time = median_seconds(add_and_wait)
        c.close()
    finally:
        d.stop()
    figure("thumbnail_6000x4000_daemon_s", f"{daemon_time:.3f}")
    figure("thumbnail_6000x4000_vipsthumbnail_alone_s", f"{vips:.3f}")
    figure("thumbnail_6000x4000_convert_alone_s", f"{magick:.3f}")
    figure("thumbnail_daemon_to_vipsthumbnail_ratio", f"{daemon_time / vips:.2f}")
    figure("thumbnail_daemon_to_convert_ratio", f"{daemon_time / magick:.2f}")


def startup(root):
    samples = []
    rss = []
    for i in range(10):
        d = quiet_daemon(os.path.join(root, f"start-{i}"))
        start = time.monotonic()
        d.start(wait=False)
        while True:
            try:
                socket.create_connection(("127.0.0.1", d.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.0005)
        samples.append(time.monotonic() - start)
        c = WsClient(d.port)  # one client came and went: the daemon is warm and idle
        c.recv_json()
        c.close()
        time.sleep(0.5)
        with open(f"/proc/{d.proc.pid}/status") as f:
            rss.append(next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")))
        d.stop()
    figure("startup_to_listening_ms", f"{statistics.median(samples) * 1000:.1f}")
    figure("idle_resident_memory_mb", f"{statistics.median(rss) / 1024:.1f}")


def seed_images(db_path, count, thumbnail):
    """`count` staged images that all carry the same real JPEG thumbnail."""
    with sqlite3.connect(db_path) as db:
        rows = [(str(uuid.uuid4()), f"/tmp/bench/image{i}.png", f"image{i}.png", 123456, "png", 1,
                 thumbnail, i + 1, "2026-01-01T00:00:00.000Z") for i in range(count)]
        db.executemany("INSERT INTO file_references (id, file_path, file_name, file_size, file_type, is_image,"
                       " thumbnail, sort_order, added_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)


def app_run(desktop, port, ready, program=APP):
    """Spawns corvelle (or `program`); returns (ms until the panel shows the
    first state, process)."""
    if os.path.exists(ready):
        os.unlink(ready)
    start = time.monotonic()
    proc = desktop.spawn([str(program)], name=os.path.basename(program),
                         env={"CORVELLE_PORT": str(port), "CORVELLE_READY_FILE": ready})
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() - start > 30:
            raise RuntimeError(f"corvelle did not get ready: {desktop.printed(proc)}")
        time.sleep(0.0005)
    return (time.monotonic() - start) * 1000, proc


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def private_mb(pid):
    """Anonymous resident memory: what this process alone costs, without the
    pages of shared libraries that resident memory also counts."""
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("RssAnon:")) / 1024


def seeded_daemon(root, label, seed):
    """A quiet daemon whose store `seed` filled before it started."""
    d = quiet_daemon(os.path.join(root, label))
    d.start()
    d.stop()
    seed(d.db_path)
    d.start()
    return d


def sample_thumbnail():
    """A real 256 × 171 JPEG, as the daemon makes them."""
    return subprocess.run(["convert", "-size", "256x171", "plasma:", "-quality", "85", "jpg:-"],
                          capture_output=True, check=True).stdout


def app_figures(root, label, seed, backend=None, program=APP):
    """Start-up and idle memory of the application on a private desktop, its
    daemon already running with what `seed` put in the store."""
    d = seeded_daemon(root, f"app-{label}", seed)
    times, memory, private = [], [], []
    env_backend = {"QT_QUICK_BACKEND": backend} if backend else {}
    try:
        with Desktop(tray=True) as desktop:
            desktop.env.update(env_backend)
            ready = str(desktop.root / "ready")
            for _ in range(5):
                ms, proc = app_run(desktop, d.port, ready, program)
                times.append(ms)
                time.sleep(2)  # idle: the first frames and the state are done
                memory.append(resident_mb(proc.pid))
                private.append(private_mb(proc.pid))
                proc.terminate()
                proc.wait(10)
    finally:
        d.stop()
    return statistics.median(times), statistics.median(memory), statistics.median(private)


def app(root):
    jpeg = sample_thumbnail()
    start_ms, _, _ = app_figures(root, "files", lambda db: seed_files(db, 1000, 0))
    figure("app_start_to_panel_ms", f"{start_ms:.0f}")
    _, idle, idle_private = app_figures(root, "empty", lambda db: None)
    figure("app_idle_rss_mb", f"{idle:.1f}")
    figure("app_idle_anonymous_mb", f"{idle_private:.1f}")
    # The floor: a window with a line of text on the same scene graph, started
    # and measured the same way.
    _, bare, _ = app_figures(root, "bare", lambda db: None, program=BARE_WINDOW)
    figure("bare_quick_window_rss_mb", f"{bare:.1f}")
    figure("app_idle_rss_to_bare_window", f"{idle / bare:.2f}")
    _, images, images_private = app_figures(root, "images", lambda db: seed_images(db, 1000, jpeg))
    figure("app_idle_rss_mb_1000_images", f"{images:.1f}")
    figure("app_idle_anonymous_mb_1000_images", f"{images_private:.1f}")
    # The scene graph the application does not use, for the record.
    start_gl, idle_gl, _ = app_figures(root, "opengl", lambda db: None, backend="opengl")
    figure("app_start_to_panel_ms_opengl", f"{start_gl:.0f}")
    figure("app_idle_rss_mb_opengl", f"{idle_gl:.1f}")


def page_bench(daemon, program, timeout):
    """Runs one of the page benchmarks against `daemon` on a private desktop;
    returns its printed figures."""
    try:
        with Desktop() as desktop:
            proc = desktop.spawn([os.path.join(BUILD, "bench", program)], name=program,
                                 env={"CORVELLE_PORT": str(daemon.port)})
            if proc.wait(timeout) != 0:
                raise RuntimeError(proc.stderr_path.read_text())
            return {k: float(v) for k, v in (w.split("=") for w in desktop.printed(proc).split())}
    finally:
        daemon.stop()


def clipboard_tab(root):
    r = page_bench(seeded_daemon(root, "clipboard-tab", lambda db: None), "clipboard_tab_update", 120)
    figure("clipboard_tab_update_ms", f"{r['median_ms']:.2f}")
    figure("clipboard_tab_update_p95_ms", f"{r['p95_ms']:.2f}")


def files_tab(root):
    jpeg = sample_thumbnail()
    r = page_bench(seeded_daemon(root, "files-tab", lambda db: seed_images(db, 1000, jpeg)), "files_tab_update", 300)
    figure("files_tab_first_draw_ms", f"{r['first_draw_ms']:.2f}")
    figure("files_tab_update_ms", f"{r['median_ms']:.2f}")
    figure("files_tab_update_p95_ms", f"{r['p95_ms']:.2f}")


def cli(root):
    """`corvelle slot 1` as a script runs it: a whole process per call, no display."""
    d = quiet_daemon(os.path.join(root, "cli")).start()
    env = {"PATH": "/usr/bin:/bin", "CORVELLE_PORT": str(d.port)}
    try:
        subprocess.run([APP, "slot", "1", "--set", "benchmark text"], env=env, check=True)

        def slot_get():
            subprocess.run([APP, "slot", "1"], env=env, check=True, stdout=subprocess.DEVNULL)
        samples = []
        for _ in range(100):
            start = time.perf_counter()
            slot_get()
            samples.append(time.perf_counter() - start)
    finally:
        d.stop()
    figure("cli_slot_get_ms", f"{statistics.median(samples) * 1000:.1f}")


def screenshots(root):
    daemon = seeded_daemon(root, "screenshots", lambda db: None)
    try:
        # The watcher's log lines come first; the figures are the last line.
        with Desktop(notifications=True) as desktop:
            proc = desktop.spawn([os.path.join(BUILD, "bench", "screenshot_watcher_bench")],
                                 name="screenshot_watcher_bench", env={"CORVELLE_PORT": str(daemon.port)})
            if proc.wait(300) != 0:
                raise RuntimeError(proc.stderr_path.read_text())
            last = desktop.printed(proc).strip().splitlines()[-1]
            r = {k: float(v) for k, v in (w.split("=") for w in last.split())}
    finally:
        daemon.stop()
    figure("screenshot_to_staged_ms_p50", f"{r['staged_p50_ms']:.0f}")
    figure("screenshot_to_staged_ms_p95", f"{r['staged_p95_ms']:.0f}")
    figure("watcher_poll_ms_10000_files", f"{r['poll_10000_ms']:.3f}")


def shortcuts(root):
    """The paste and save paths of the global shortcuts, keys typed by xdotool."""
    with Desktop() as desktop:
        daemon = quiet_daemon(os.path.join(root, "shortcuts"), env={"DISPLAY": desktop.env["DISPLAY"]}).start()
        try:
            proc = desktop.spawn([os.path.join(BUILD, "bench", "shortcut_paths")], name="shortcut_paths",
                                 env={"CORVELLE_PORT": str(daemon.port)})
            if proc.wait(180) != 0:
                raise RuntimeError(proc.stderr_path.read_text())
            r = shortcut_figures(desktop.printed(proc))
        finally:
            daemon.stop()
    figure("paste_chord_to_keystroke_ms_median", f"{r['paste_median_ms']:.1f}")
    figure("paste_chord_to_keystroke_ms_p95", f"{r['paste_p95_ms']:.1f}")
    figure("save_chord_to_slot_ms_median", f"{r['save_median_ms']:.1f}")
    figure("save_chord_to_slot_ms_p95", f"{r['save_p95_ms']:.1f}")
    # The fixed waits of before, measured in the same run.
    figure("paste_chord_to_keystroke_ms_p95_fixed_waits", f"{r['paste_fixed_p95_ms']:.1f}")
    figure("save_chord_to_slot_ms_p95_fixed_waits", f"{r['save_fixed_p95_ms']:.1f}")


def shortcut_figures(output):
    # The manager prints its own lines too.
    words = [w for w in output.split() if "=" in w]
    return {k: float(v) for k, v in (w.split("=") for w in words)}


def shortcuts_on(session, suffix, keys_env):
    """The same two paths in a Wayland session of the tests; everything runs
    as the session's user, the daemon too (it serves only its own user)."""
    port = str(free_port())
    daemon = session.popen_as_user([os.path.join(BUILD, "bin", "corvelle-daemon")],
                                   env={"CORVELLE_PORT": port, "CORVELLE_LOG": "warn"},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", int(port)), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("the daemon did not listen")
                time.sleep(0.05)
        done = session.run_as_user([os.path.join(BUILD, "bench", "shortcut_paths")], timeout=180,
                                   env={"CORVELLE_PORT": port, "QT_QPA_PLATFORM": "wayland", **keys_env})
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        r = shortcut_figures(done.stdout)
    finally:
        daemon.terminate()
        daemon.wait(10)
    figure(f"paste_chord_to_keystroke_ms_median_{suffix}", f"{r['paste_median_ms']:.1f}")
    figure(f"paste_chord_to_keystroke_ms_p95_{suffix}", f"{r['paste_p95_ms']:.1f}")
    figure(f"save_chord_to_slot_ms_median_{suffix}", f"{r['save_median_ms']:.1f}")
    figure(f"save_chord_to_slot_ms_p95_{suffix}", f"{r['save_p95_ms']:.1f}")
    # The fixed waits of before, measured in the same run.
    figure(f"paste_chord_to_keystroke_ms_median_{suffix}_fixed_waits", f"{r['paste_fixed_median_ms']:.1f}")
    figure(f"paste_chord_to_keystroke_ms_p95_{suffix}_fixed_waits", f"{r['paste_fixed_p95_ms']:.1f}")
    figure(f"save_chord_to_slot_ms_median_{suffix}_fixed_waits", f"{r['save_fixed_median_ms']:.1f}")
    figure(f"save_chord_to_slot_ms_p95_{suffix}_fixed_waits", f"{r['save_fixed_p95_ms']:.1f}")


def shortcuts_sway(root):
    """Keys typed by wtype, which sway runs its bindings on."""
    with SwaySession() as session:
        shortcuts_on(session, "sway", {"CORVELLE_BENCH_KEYS": "wtype"})


def shortcuts_kwin(root):
    """Keys typed through KWin's fake input, which KWin runs its shortcuts on."""
    keys = os.path.join(BUILD, "bin", "kwin_keys")
    with KwinSession(keys_tool=keys) as session:
        shortcuts_on(session, "kwin", {"CORVELLE_BENCH_KEYS": "kwin", "CORVELLE_KWIN_KEYS": keys})


def main():
    wanted = sys.argv[1:] or ["latency", "stalled", "fanout", "thumbnail", "startup", "app", "clipboard_tab",
                              "files_tab", "compact", "cli", "screenshots", "shortcuts", "shortcuts_sway",
                              "shortcuts_kwin"]
    with tempfile.TemporaryDirectory(prefix="corvelle-bench-") as root:
        for name in wanted:
            globals()[name](root)


if __name__ == "__main__":
    main()
