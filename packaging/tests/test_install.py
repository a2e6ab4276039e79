# SPDX-License-Identifier: MIT
"""An installed Corvelle and its Debian package: the tree, the validators,
lintian, and the installed programs run from where they were put."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "daemon" / "tests" / "integration"))

import daemon as daemon_module  # noqa: E402
from daemon import Daemon, free_port  # noqa: E402
from wsclient import WsClient  # noqa: E402

BUILD = Path(os.environ.get("CORVELLE_BUILD", ROOT / "build"))

TREE = [
    "bin/corvelle",
    "libexec/corvelle/corvelle-daemon",
    "lib/corvelle/corvelle-application.so",
    "share/applications/corvelle.desktop",
    "share/icons/hicolor/scalable/apps/corvelle.svg",
    "share/metainfo/io.github.corvelle.Corvelle.metainfo.xml",
    "share/man/man1/corvelle.1.gz",
    "share/man/man1/corvelle-daemon.1.gz",
    "share/bash-completion/completions/corvelle",
    "share/zsh/vendor-completions/_corvelle",
    "lib/systemd/user/corvelle-daemon.service",
]


def checked(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)
    assert r.returncode == 0, f"{args} exited {r.returncode}:\n{r.stdout}\n{r.stderr}"
    return r


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """`cmake --install` into a private prefix."""
    p = tmp_path_factory.mktemp("install") / "prefix"
    checked(["cmake", "--install", str(BUILD), "--prefix", str(p)])
    return p


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The .deb that `make deb` builds, made into a private folder."""
    out = tmp_path_factory.mktemp("deb")
    checked(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD)
    debs = list(out.glob("corvelle_*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


@pytest.fixture(scope="module")
def unpacked(package, tmp_path_factory):
    """The package unpacked with dpkg -x: its /usr is a prefix."""
    root = tmp_path_factory.mktemp("root")
    checked(["dpkg", "-x", str(package), str(root)])
    return root / "usr"


def test_install_lays_out_the_tree(prefix):
    missing = [path for path in TREE if not (prefix / path).is_file()]
    assert missing == []
    for program in ("bin/corvelle", "libexec/corvelle/corvelle-daemon"):
        assert os.access(prefix / program, os.X_OK), program


def test_desktop_entry_and_appstream_data_validate(prefix):
    checked(["desktop-file-validate", str(prefix / "share/applications/corvelle.desktop")])
    checked(["appstreamcli", "validate", "--no-net", str(prefix / "share/metainfo/io.github.corvelle.Corvelle.metainfo.xml")])


def test_manual_pages_render_without_warnings(prefix):
    for page in ("corvelle.1.gz", "corvelle-daemon.1.gz"):
        r = checked(["man", "--warnings", "-l", str(prefix / "share/man/man1" / page)],
                    env={"PATH": "/usr/bin:/bin", "MANWIDTH": "80", "LC_ALL": "C.UTF-8", "MANPAGER": "cat"})
        assert r.stderr == ""
        assert "EXIT STATUS" in r.stdout


def test_user_unit_starts_the_installed_daemon(prefix):
    unit = (prefix / "lib/systemd/user/corvelle-daemon.service").read_text()
    assert f"ExecStart={prefix}/libexec/corvelle/corvelle-daemon\n" in unit


def package_holding_library(program, soname_prefix):
    """The Debian package that holds the copy of a library `program` loads:
    its name carries the library's version (libboost-json1.83.0 on Debian 13),
    so it is read off this system rather than written down."""
    loaded = checked(["ldd", str(program)]).stdout.splitlines()
    paths = [line.split("=>")[1].split()[0] for line in loaded
             if line.strip().startswith(soname_prefix) and "=>" in line]
    assert len(paths) == 1, loaded
    owner = checked(["dpkg", "-S", os.path.realpath(paths[0])]).stdout
    return owner.split(":")[0]


def test_package_has_no_lintian_errors_and_computed_dependencies(package, prefix):
    r = subprocess.run(["lintian", "--tag-display-limit", "0", str(package)], capture_output=True, text=True,
                       timeout=300)
    errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
    assert errors == []
    depends = checked(["dpkg-deb", "-f", str(package), "Depends"]).stdout
    boost_json = package_holding_library(prefix / "libexec/corvelle/corvelle-daemon", "libboost_json.so")
    for needed in ("libqt6core6", "libsqlite3-0", boost_json, "xclip | xsel | wl-clipboard",
                   "libvips-tools", "qml6-module-qtquick-controls", "qt6-svg-plugins | libqt6svg6"):
        assert needed in depends
    homepage = checked(["dpkg-deb", "-f", str(package), "Homepage"]).stdout.strip()
    assert homepage.startswith("https://")


def program_env(tmp_path, port):
    home = tmp_path / "home"
    runtime = tmp_path / "runtime"
    for folder in (home, runtime):
        folder.mkdir(exist_ok=True, mode=0o700)
    return {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CACHE_HOME": str(tmp_path / "cache"), "CORVELLE_PORT": str(port),
            "DBUS_SESSION_BUS_ADDRESS": "disabled:", "QT_QPA_PLATFORM": "offscreen"}


@pytest.fixture(params=["installed", "unpacked"])
def installed(request):
    return request.getfixturevalue("prefix" if request.param == "installed" else "unpacked")


def test_installed_command_line_talks_to_the_installed_daemon(installed, tmp_path, monkeypatch):
    monkeypatch.setattr(daemon_module, "DAEMON", str(installed / "libexec/corvelle/corvelle-daemon"))
    d = Daemon(str(tmp_path)).start()
    try:
        env = program_env(tmp_path, d.port)
        text = b"installed\r\n \0 \xf0\x9f\x98\x80"
        checked([str(installed / "bin/corvelle"), "slot", "8", "--set", "-"], input=text.decode(), env=env)
        r = subprocess.run([str(installed / "bin/corvelle"), "slot", "8"], capture_output=True, env=env, timeout=30)
        assert (r.returncode, r.stdout) == (0, text)
    finally:
        d.stop()


def daemon_processes(executable):
    """The processes running `executable`, told by the file itself: the link's
    text names the file as seen from the process's mount namespace, which in
    a chroot is the host's path once the process is in a namespace of its own."""
    wanted = os.stat(executable)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            running = os.stat(f"/proc/{pid}/exe")
        except OSError:
            continue
        if (running.st_dev, running.st_ino) == (wanted.st_dev, wanted.st_ino):
            found.append(int(pid))
    return found


def test_installed_application_starts_the_installed_daemon(installed, tmp_path):
    """In a private process namespace, so no daemon running elsewhere counts
    and everything started ends with it."""
    port = free_port()
    daemon_path = installed / "libexec/corvelle/corvelle-daemon"
    app = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                            str(installed / "bin/corvelle")], env=program_env(tmp_path, port),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                c = WsClient(port)
                c.recv_json()
                c.close()
                break
            except OSError:
                assert app.poll() is None, "corvelle exited"
                assert time.monotonic() < deadline, "no daemon came up"
                time.sleep(0.05)
        assert daemon_processes(daemon_path) != []
    finally:
        app.kill()  # --kill-child ends the namespace's first process, and so all of it
        app.wait(10)
