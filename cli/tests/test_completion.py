# SPDX-License-Identifier: MIT
"""The bash completion as bash itself runs it, with bash-completion loaded."""

import subprocess

import pytest

from conftest import BUILD, HERE, free_port, run

SCRIPT = HERE.parent.parent / "packaging" / "completions" / "corvelle.bash"


def complete(line, cwd, path="/usr/bin:/bin", port=None):
    words = line.split(" ")
    program = f"""
source /usr/share/bash-completion/bash_completion
source {SCRIPT}
COMP_WORDS=({" ".join(f"'{w}'" for w in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE='{line}'
COMP_POINT={len(line)}
_corvelle
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    out = subprocess.run(["/bin/bash", "-c", program], capture_output=True, text=True, cwd=cwd, timeout=30,
                         env={"PATH": path, "HOME": str(cwd), "CORVELLE_PORT": str(port or free_port())})
    assert out.returncode == 0, out.stderr
    return sorted(w for w in out.stdout.split("\n") if w)


@pytest.mark.parametrize("line,expected", [
    ("corvelle ", ["--help", "choose", "doctor", "files", "paste", "save", "setup-shortcuts", "show", "slot", "slots",
                   "stage", "toggle", "unstage"]),
    ("corvelle setup-shortcuts -", ["--remove"]),
    ("corvelle sl", ["slot", "slots"]),
    ("corvelle slot ", [str(n) for n in range(1, 10)]),
    ("corvelle slot 3 --", ["--clear", "--newline", "--set"]),
    ("corvelle slot 3 --set ", ["-"]),
    ("corvelle paste 1", ["1"]),
    ("corvelle paste 1 --", ["--type"]),
    ("corvelle files --", ["--json"]),
    ("corvelle stage no", ["notes.txt"]),
    ("corvelle unstage ", []),  # no daemon answers: nothing to offer, no error
])
def test_bash_completion(tmp_path, line, expected):
    (tmp_path / "notes.txt").write_text("")
    assert complete(line, tmp_path) == expected


def test_unstage_offers_the_staged_ids(daemon, tmp_path):
    (tmp_path / "a.txt").write_text("")
    staged = run(BUILD / "bin" / "corvelle", ["stage", "a.txt"], daemon.port, cwd=tmp_path).stdout.decode().split()
    path = f"{BUILD / 'bin'}:/usr/bin:/bin"
    assert complete("corvelle unstage ", tmp_path, path=path, port=daemon.port) == staged
