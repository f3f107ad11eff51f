# The catalogue command on its own local cluster (worker processes it starts
# and stops), and what it refuses before anything runs: each refusal names
# the input, exits 2 and leaves an existing --out as it was.
import json
import os
import pty
import socket
import subprocess
import sys

import pytest

from conftest import run_tool, tool_json


def catalogue(*args, **kwargs):
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **kwargs}
    return subprocess.run([sys.executable, "-m", "ovra_ep.catalogue", *map(str, args)], text=True, timeout=180,
                          stdin=subprocess.DEVNULL, **streams)


def test_a_local_cluster_writes_json_lines_to_standard_output(library):
    done = catalogue(library / "a", "--workers", "2", "--device", "bt", "--volume", "14")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    rows = [json.loads(line) for line in done.stdout.splitlines()]
    expected = tool_json("scan", library / "a", "--json", "--device", "bt", "--volume", "14")["tracks"]
    assert sorted(rows, key=lambda r: r["path"]) == [
        dict(r, size=os.stat(r["path"]).st_size, mtime_ns=os.stat(r["path"]).st_mtime_ns, sensitivity_db=110.0,
             calibrated=False) for r in expected]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("out_name, content, extra, message", [
    ("cat.txt", None, [], "--out {out}: the ending says the format: .csv or .jsonl"),
    ("cat.csv", "name,loudness\nx,1\n", [], "{out}: its first line is not the header of a catalogue"),
    ("cat.jsonl", '{"path": "x"}\n', [], "{out}: line 1 is not a row of a catalogue"),
    ("cat.jsonl", "not json\n", [], "line 1 is not a row"),
    ("cat.csv/", None, [], "--out {out}: not a regular file"),
    ("missing/cat.csv", None, [], "--out {out}: cannot be written"),
    ("cat.jsonl", None, ["--scheduler", "tcp://127.0.0.1:{port}", "--connect-timeout", "2"],
     "--scheduler tcp://127.0.0.1:{port}: cannot be reached"),
    ("cat.jsonl", None, ["--workers", "0"], "--workers: at least one"),
    ("cat.jsonl", None, ["--device", "hdmi"], "argument --device: invalid choice: 'hdmi'"),
])
def test_bad_input_is_refused_before_anything_runs(library, tmp_path, out_name, content, extra, message):
    out = tmp_path / out_name.rstrip("/")
    if out_name.endswith("/"):
        out.mkdir()
    if content is not None:
        out.write_text(content)
    port = free_port()
    done = catalogue(library / "a/06.flac", "--out", out, *[a.format(port=port) for a in extra])
    assert done.returncode == 2
    assert message.format(out=out, port=port) in done.stderr
    assert done.stdout == ""
    if content is not None:
        assert out.read_text() == content


def test_progress_shows_on_a_terminal(library, tmp_path):
    try:
        controller, terminal = pty.openpty()
    except OSError as e:  # a chroot without /dev/pts
        pytest.skip(f"no pseudo-terminal to show progress on ({e})")
    try:
        done = catalogue(library / "a", "--workers", "1", "--out", tmp_path / "cat.csv", stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal's other end is closed: all read
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    assert done.returncode == 0
    text = shown.decode()
    assert "/15 files, " in text and " files/s, " in text and " left" in text
    assert text.endswith("\r\033[K")  # cleared at the end


def test_an_empty_out_file_is_a_catalogue_without_rows(library, tmp_path):
    out = tmp_path / "cat.csv"
    out.touch()
    done = catalogue(library / "a/06.flac", "--workers", "1", "--out", out)
    assert done.returncode == 0, done.stderr
    lines = out.read_text().splitlines()
    programs = run_tool("scan", library / "a/06.flac", "--csv").stdout.splitlines()[0]
    assert lines[0].startswith(programs + ",size,mtime_ns,") and len(lines) == 2  # its columns, in its order
