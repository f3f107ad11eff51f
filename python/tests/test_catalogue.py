# The catalogue command on its own local cluster (worker processes it starts
# and stops): its rows against `ovra-ep scan`'s JSON and CSV, the file it
# makes, a catalogue of the older layout, and what it refuses before anything
# runs: each refusal names the input, exits 2 and leaves an existing --out as
# it was.
import csv
import io
import json
import os
import pty
import re
import socket
import stat
import subprocess
import sys

import pytest

from conftest import run_tool, tool_json
from ovra_ep import SCORE_STEPS
from ovra_ep.catalogue import read_rows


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
    ("cat.jsonl", None, ["--sensitivity", "30"], "--sensitivity 30.0: a device's sensitivity is 40 to 160"),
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


def test_csv_rows_are_the_programs_column_for_column(library, tmp_path):
    out = tmp_path / "cat.csv"
    done = catalogue(library / "a", "--workers", "2", "--sensitivity", "97.5", "--out", out)
    assert done.returncode == 0, done.stderr
    programs = list(csv.reader(io.StringIO(run_tool("scan", library / "a", "--csv", "--sensitivity", "97.5").stdout)))
    header, ours = programs[0], list(csv.reader(io.StringIO(out.read_text())))
    assert ours[0][:len(header)] == header
    by_path = {row[0]: row for row in ours[1:]}
    assert len(by_path) == len(programs) - 2 == 15  # the program's last row is its total
    for theirs in programs[1:-1]:
        mine = by_path[theirs[0]]
        for column, a, b in zip(header, mine, theirs):
            if re.fullmatch(r"-?\d+\.\d+", b):  # the program rounds: ours is exact, to its last digit
                assert abs(float(a) - float(b)) <= 0.5 * 10.0 ** -len(b.split(".")[1]) * 1.0001, (column, a, b)
            elif re.fullmatch(r"-?\d+", b):  # a whole number, or %g of one
                assert float(a) == float(b), (column, a, b)
            else:
                assert a == b, (column, a, b)
        assert mine[header.index("calibrated")] == "true" and mine[header.index("sensitivity_db")] == "97.5"

    # A rerun at another sensitivity scans every file again, in place of its row.
    done = catalogue(library / "a", "--workers", "2", "--out", out)
    assert done.returncode == 0, done.stderr
    assert f"{out}: 0 rows kept, 15 files scanned, 15 rows replaced" in done.stderr
    rows = read_rows(str(out))
    assert len(rows) == 15 and {(r["sensitivity_db"], r["calibrated"]) for r in rows} == {(110.0, False)}


@pytest.mark.parametrize("umask, mode", [(0o022, 0o644), (0o027, 0o640), (0o002, 0o664)])
def test_the_out_file_is_made_as_the_programs_outputs(tmp_path, umask, mode):
    empty = tmp_path / "empty"
    empty.mkdir()
    for name in ("cat.csv", "cat.jsonl"):
        done = catalogue(empty, "--out", tmp_path / name, preexec_fn=lambda: os.umask(umask))
        assert done.returncode == 0, done.stderr
        assert stat.S_IMODE(os.stat(tmp_path / name).st_mode) == mode
    os.chmod(tmp_path / "cat.csv", 0o600)  # a mode someone chose stays through a rewrite
    (tmp_path / "cat.csv").write_text((tmp_path / "cat.csv").read_text() + "torn")
    done = catalogue(empty, "--out", tmp_path / "cat.csv", preexec_fn=lambda: os.umask(umask))
    assert done.returncode == 0, done.stderr
    assert stat.S_IMODE(os.stat(tmp_path / "cat.csv").st_mode) == 0o600
    assert not any(p.name.startswith(".catalogue-") for p in tmp_path.iterdir())


def test_a_catalogue_of_the_older_layout_is_read_and_written_anew(library, tmp_path):
    # Its rows, from before they carried the sensitivity, are at the estimate:
    # kept, and the file is written in the new layout.
    track = library / "a/06.flac"
    done = catalogue(track, "--workers", "1", "--out", tmp_path / "new.jsonl")
    assert done.returncode == 0, done.stderr
    row = json.loads((tmp_path / "new.jsonl").read_text())
    old = {k: v for k, v in row.items() if k not in ("sensitivity_db", "calibrated")}
    legacy = [f"seconds_at_{s!r}" for s in SCORE_STEPS]
    columns = ["path", "size", "mtime_ns", "duration_s", "rate", "channels", "accumulated_score", "dose_units",
               "dose_percent", "plays_to_full_dose", "max_score", "laeq_dba", "standard_dose_percent", "path_bytes",
               "error", "note"] + legacy
    cells = [old[c] for c in columns[:-len(legacy)]] + [s["seconds"] for s in old["score_distribution"]]
    for name, text in [("old.jsonl", json.dumps(old) + "\n"),
                       ("old.csv", ",".join(columns) + "\n" + ",".join("" if v is None else str(v) for v in cells) +
                        "\n")]:
        (tmp_path / name).write_text(text)
        done = catalogue(track, "--out", tmp_path / name)  # nothing to scan: no cluster
        assert done.returncode == 0, done.stderr
        assert "1 rows kept, 0 files scanned, 0 rows replaced" in done.stderr
        assert read_rows(str(tmp_path / name)) == [row]
        assert (tmp_path / name).read_text() != text
