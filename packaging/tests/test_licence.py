# SPDX-License-Identifier: MIT
"""The licence travels with every file: the SPDX line at the top of each
source, script and QML file, and the same licence in the package's copyright
file and the AppStream data."""

import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
SPDX = "SPDX-License-Identifier: MIT"
SOURCE_SUFFIXES = {".cpp", ".h", ".c", ".qml", ".js", ".py", ".sh", ".cmake", ".bash"}
SOURCE_NAMES = {"CMakeLists.txt", "Makefile", "_corvelle"}


def tracked():
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True, timeout=30)
    return [ROOT / name for name in listed.stdout.decode().split("\0") if name]


def is_source(path):
    if path.suffix in SOURCE_SUFFIXES or path.name in SOURCE_NAMES:
        return True
    with path.open("rb") as f:
        return f.read(2) == b"#!"


def test_every_source_script_and_qml_file_names_the_licence():
    missing = []
    for path in tracked():
        if path.is_symlink() or not path.is_file() or not is_source(path):
            continue
        head = path.read_text(encoding="utf-8", errors="replace").split("\n")[:3]
        if not any(SPDX in line for line in head):
            missing.append(str(path.relative_to(ROOT)))
    assert missing == []


def test_licence_file_and_copyright_file_agree():
    assert "Copyright (c) 2026-2027 The Corvelle developers" in (ROOT / "LICENSE").read_text()
    copyright_file = (ROOT / "packaging/debian/copyright").read_text()
    stanzas = [s for s in copyright_file.split("\n\n") if s.startswith("Files:")]
    licences = {s.split("\n")[0][len("Files: "):]: next(l for l in s.split("\n") if l.startswith("License:"))
                for s in stanzas}
    assert licences["*"] == "License: MIT"
    # The protocol files kept in the tree keep their own licences.
    for path in (ROOT / "app").rglob("protocols/*.xml"):
        assert str(path.relative_to(ROOT)) in licences


def test_appstream_data_names_the_licence():
    text = (ROOT / "packaging/io.github.corvelle.Corvelle.metainfo.xml.in").read_text()
    assert "<project_license>MIT</project_license>" in text
    assert "<metadata_license>MIT</metadata_license>" in text
