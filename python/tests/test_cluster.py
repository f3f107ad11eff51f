# The catalogue on a real Dask cluster started here: a scheduler and two
# single-thread workers as processes on 127.0.0.1 only (their HTTP servers
# too; ports the system picks), in a private directory, stopped by their
# process ids. The rows equal `ovra-ep scan --json` on the same folder; a worker killed while it meters a track
# still leaves every row exactly once; a run interrupted (killed, or Ctrl-C)
# loses no finished row, and a rerun adds only what is missing.
#
# The track a worker is held on is a FIFO: its task blocks until the test
# writes the audio into it, so the kill and the interruption land mid-task,
# on a worker the test can name (the one holding the FIFO open).
import csv
import errno
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
import soundfile as sf

import ovra_ep.catalogue
from conftest import as_int16, music, tool_json

DEADLINE = 60.0  # seconds any one wait may take


def wait_for(what, condition, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


class Cluster:
    """A scheduler and `workers` workers (no nanny: a killed worker stays dead)."""

    def __init__(self, directory, workers=2):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True)
        path = os.pathsep.join(os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
        # The scheduler as docs/python.md starts one: workers take tasks ahead.
        self.env = dict(os.environ, PYTHONPATH=path, DASK_TEMPORARY_DIRECTORY=str(self.directory),
                        DASK_DISTRIBUTED__SCHEDULER__WORKER_SATURATION="inf")
        self.processes = []
        self.logs = []
        info = self.directory / "scheduler.json"
        self.scheduler = self._start("scheduler", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                     "--port", "0", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                     "--scheduler-file", info, "--idle-timeout", "300")
        self.address = wait_for("the scheduler's address",
                                lambda: info.exists() and info.stat().st_size and json.loads(info.read_text())["address"])
        self.workers = [self._start(f"worker{i}", "distributed.cli.dask_worker", self.address, "--nthreads", "1",
                                    "--nworkers", "1", "--no-nanny", "--no-dashboard", "--dashboard-address", "127.0.0.1:0",
                                    "--host", "127.0.0.1",
                                    "--name", f"w{i}", "--local-directory", self.directory / f"w{i}",
                                    "--death-timeout", "60")
                        for i in range(workers)]
        wait_for(f"{workers} workers", lambda: self.worker_count() == workers)

    def _start(self, name, module, *args):
        log = open(self.directory / f"{name}.log", "w")
        self.logs.append(log)
        p = subprocess.Popen([sys.executable, "-m", module, *map(str, args)], cwd=self.directory, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(p)
        return p

    def worker_count(self):
        from distributed import Client
        with Client(self.address, timeout=10) as client:
            return len(client.scheduler_info()["workers"])

    def stop(self):
        # The workers first, each gone before the next, the scheduler last: a
        # worker whose scheduler has gone can hang on its way out.
        for p in reversed(self.processes):
            if p.poll() is None:
                os.kill(p.pid, signal.SIGTERM)
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGKILL)
                p.wait()
        for log in self.logs:
            log.close()


@pytest.fixture
def cluster(tmp_path):
    c = Cluster(tmp_path / "cluster")
    yield c
    c.stop()


@pytest.fixture
def folder(library, tmp_path):
    """A copy of the mixed library this test may change."""
    copy = tmp_path / "music"
    shutil.copytree(library, copy, symlinks=True)
    return copy


def start_catalogue(cluster, *args, cwd=None):
    return subprocess.Popen([sys.executable, "-m", "ovra_ep.catalogue", *map(str, args), "--scheduler",
                             cluster.address], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=cwd)


def finish(process):
    out, err = process.communicate(timeout=120)
    return process.returncode, out, err


def scan_rows(*paths):
    """`ovra-ep scan --json` on the same paths, by path, each row with the sensitivity it was metered at."""
    doc = tool_json("scan", *paths, "--json", check=False)
    at = {"sensitivity_db": doc["sensitivity"]["db_spl_at_0_dbfs"], "calibrated": doc["sensitivity"]["calibrated"]}
    return {row["path"]: dict(row, **at) for row in doc["tracks"]}


def without_identity(row):
    return {k: v for k, v in row.items() if k not in ("size", "mtime_ns")}


def path_of(line, ending):
    return json.loads(line)["path"] if ending == ".jsonl" else next(csv.reader([line]))[0]


def row_lines(out):
    """The catalogue's rows, one text line each as written (CSV: its header dropped)."""
    lines = out.read_text().splitlines(keepends=True)
    return lines[1:] if out.suffix == ".csv" else lines


class Stream:
    """A FIFO in place of a track: the worker metering it blocks until the
    audio is written in. `holder()` is the pid of the process that opened it."""

    def __init__(self, path, source):
        self.path, self.audio = path, source.read_bytes()
        os.mkfifo(path)
        self.fd = None

    def wait_for_reader(self):
        def opened():
            try:
                self.fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
                return True
            except OSError as e:
                if e.errno != errno.ENXIO:  # no reader yet
                    raise
                return False
        wait_for(f"a worker to open {self.path}", opened)
        return wait_for("the process holding it", self.holder)

    def holder(self):
        """The pid of a process other than this one that has the FIFO open, else None."""
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fds = os.listdir(f"/proc/{pid}/fd")
                if any(os.readlink(f"/proc/{pid}/fd/{fd}") == str(self.path) for fd in fds):
                    if int(pid) != os.getpid():
                        return int(pid)
            except OSError:
                continue
        return None

    def drop_reader(self):
        os.close(self.fd)
        self.fd = None

    def feed(self):
        """Writes the audio to the reader and closes: its task can finish."""
        fcntl.fcntl(self.fd, fcntl.F_SETFL, fcntl.fcntl(self.fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        os.write(self.fd, self.audio)  # a FIFO takes it whole: the reader drains it as it goes
        self.drop_reader()


@pytest.mark.parametrize("ending", [".jsonl", ".csv"])
def test_the_rows_are_those_of_ovra_ep_scan(cluster, folder, tmp_path, ending):
    out = tmp_path / f"catalogue{ending}"
    missing = folder / "no such track.flac"
    code, stdout, stderr = finish(start_catalogue(cluster, folder, missing, "--out", out))
    assert code == 2 and stdout == "" and "\r" not in stderr  # no progress off a terminal
    assert "4 of 32 files failed" in stderr
    expected = scan_rows(folder, missing)
    rows = ovra_ep.catalogue.read_rows(str(out))
    assert sorted(r["path"] for r in rows) == sorted(expected)  # each once
    for row in rows:
        assert without_identity(row) == expected[row["path"]]
        if row["path"] != str(missing):
            st = os.stat(row["path"])
            assert (row["size"], row["mtime_ns"]) == (st.st_size, st.st_mtime_ns)


def test_a_worker_killed_mid_task_leaves_every_row_once(cluster, folder, tmp_path):
    stream = Stream(folder / "b/15 stream.wav", folder / "a/01 wav16.wav")
    out = tmp_path / "catalogue.jsonl"
    run = start_catalogue(cluster, folder, stream.path, "--out", out)  # named: a walk takes regular files only
    holder = stream.wait_for_reader()
    worker = next(w for w in cluster.workers if w.pid == holder)
    os.kill(holder, signal.SIGKILL)
    worker.wait(timeout=DEADLINE)
    # Dask hands the task to the other worker, which opens the FIFO again.
    # The test's end stays open all the while: the new reader's open does not
    # wait for a writer, and it reads no end of file before the audio comes
    # (closing and opening it again here let a reader that came early read an
    # empty track).
    assert wait_for("the other worker to open it", stream.holder) != holder
    stream.feed()
    code, _, stderr = finish(run)
    assert code == 2, stderr  # the three broken tracks
    assert cluster.worker_count() == 1

    expected = scan_rows(folder)
    rows = ovra_ep.catalogue.read_rows(str(out))
    assert sorted(r["path"] for r in rows) == sorted(list(expected) + [str(stream.path)])
    for row in rows:
        if row["path"] == str(stream.path):  # the FIFO carried a copy of 01
            assert without_identity(row) == dict(expected[str(folder / "a/01 wav16.wav")], path=str(stream.path),
                                                 path_bytes=os.fsencode(str(stream.path)).hex())
        else:
            assert without_identity(row) == expected[row["path"]]


@pytest.mark.parametrize("ending, interruption", [(".jsonl", signal.SIGKILL), (".csv", signal.SIGINT)])
def test_an_interrupted_run_is_finished_by_a_rerun(cluster, folder, tmp_path, ending, interruption):
    stream = Stream(folder / "b/c/zz stream.wav", folder / "a/06.flac")
    out = tmp_path / f"catalogue{ending}"
    run = start_catalogue(cluster, folder, stream.path, "--out", out)
    stream.wait_for_reader()
    wait_for("every other row", lambda: len(row_lines(out)) == 31 if out.exists() else False)
    run.send_signal(interruption)
    code, _, stderr = finish(run)
    if interruption == signal.SIGINT:
        assert code == 130 and "interrupted after 31 rows" in stderr and "same --out" in stderr
    else:
        assert code == -signal.SIGKILL
    stream.feed()  # the stale task ends; its row has no client to go to
    first = row_lines(out)
    assert len(first) == 31 and all(line.endswith("\n") for line in first)

    # Meanwhile the folder changes: the stream becomes a file, two tracks come, one is written anew.
    os.unlink(stream.path)
    shutil.copy(folder / "a/06.flac", stream.path)
    for name in ("new 1.wav", "new 2.wav"):
        sf.write(folder / "b" / name, as_int16(music(2.0, 44100, len(name))), 44100, subtype="PCM_16")
    changed = folder / "a/09.ogg"
    os.utime(changed, ns=(time.time_ns(), time.time_ns()))
    if ending == ".jsonl":
        with open(out, "a") as f:
            f.write('{"path": "' + str(folder))  # a row cut off by a crash mid-write

    code, _, stderr = finish(start_catalogue(cluster, folder, stream.path, "--out", out))
    assert code == 2, stderr
    second = row_lines(out)
    failed = {str(folder / "b/c" / n) for n in ("28 not audio.wav", "29 44000 Hz.wav", "30 three channels.wav")}
    rescanned = failed | {str(changed)}
    kept = [line for line in first if path_of(line, ending) not in rescanned]
    assert second[:len(kept)] == kept  # the rows kept, as they were
    added = ovra_ep.catalogue.read_rows(str(out))[len(kept):]
    assert sorted(r["path"] for r in added) == sorted(
        rescanned | {str(stream.path), str(folder / "b/new 1.wav"), str(folder / "b/new 2.wav")})

    expected = scan_rows(folder)
    rows = ovra_ep.catalogue.read_rows(str(out))
    assert sorted(r["path"] for r in rows) == sorted(expected)
    assert all(without_identity(r) == expected[r["path"]] for r in rows)
    assert os.stat(changed).st_mtime_ns in [r["mtime_ns"] for r in rows if r["path"] == str(changed)]


def test_a_relative_folder_on_workers_elsewhere_then_its_absolute_path(cluster, folder, tmp_path):
    # The workers run in the cluster's directory, the command where the music is.
    assert os.path.realpath(cluster.directory) != os.path.realpath(folder.parent)
    out = tmp_path / "catalogue.csv"
    code, _, stderr = finish(start_catalogue(cluster, "music/a", "music/b", "--out", out, cwd=folder.parent))
    assert code == 2 and "3 of 31 files failed" in stderr  # the three broken tracks, no more
    expected = scan_rows(folder)
    rows = ovra_ep.catalogue.read_rows(str(out))
    assert sorted(r["path"] for r in rows) == sorted(expected)  # absolute, each once
    assert all(without_identity(r) == expected[r["path"]] for r in rows)

    # Again, by the absolute path and by another spelling: the same rows, one a
    # file; the failed ones scanned again and replaced.
    for spelling, cwd in [(folder, None), ("./music/../music", folder.parent)]:
        code, _, stderr = finish(start_catalogue(cluster, spelling, "--out", out, cwd=cwd))
        assert code == 2
        assert f"{out}: 28 rows kept, 3 files scanned, 3 rows replaced" in stderr
        assert "3 of 3 files failed in this run" in stderr
        again = ovra_ep.catalogue.read_rows(str(out))
        assert sorted(r["path"] for r in again) == sorted(expected)
        assert all(without_identity(r) == expected[r["path"]] for r in again)


def test_a_file_the_worker_cannot_see(cluster, folder, tmp_path):
    # A link that each process resolves in its own working directory: the
    # command's has the track, the workers' has not.
    here = tmp_path / "client"
    here.mkdir()
    shutil.copy(folder / "a/01 wav16.wav", here / "only here.wav")
    unseen = folder / "a/unseen.wav"
    unseen.symlink_to("/proc/self/cwd/only here.wav")
    out = tmp_path / "catalogue.jsonl"
    code, _, stderr = finish(start_catalogue(cluster, folder / "a", "--out", out, cwd=here))
    assert code == 2 and "1 of 16 files failed" in stderr
    rows = {r["path"]: r for r in ovra_ep.catalogue.read_rows(str(out))}
    assert len(rows) == 16
    error = rows[str(unseen)]["error"]
    workers = cluster_workers(cluster)
    assert error in [f"not found on worker {w}" for w in workers], (error, workers)
    assert all(r["error"] is None for p, r in rows.items() if p != str(unseen))

    # Once the workers can see it, a rerun meters it in place of the error row.
    (cluster.directory / "only here.wav").symlink_to(here / "only here.wav")
    code, _, stderr = finish(start_catalogue(cluster, folder / "a", "--out", out, cwd=here))
    assert code == 0, stderr
    assert f"{out}: 15 rows kept, 1 files scanned, 1 rows replaced" in stderr
    rows = ovra_ep.catalogue.read_rows(str(out))
    assert len(rows) == 16 and all(r["error"] is None for r in rows)
    row = next(r for r in rows if r["path"] == str(unseen))
    assert without_identity(row) == dict(scan_rows(folder / "a/01 wav16.wav")[str(folder / "a/01 wav16.wav")],
                                         path=str(unseen), path_bytes=os.fsencode(str(unseen)).hex())


def cluster_workers(cluster):
    from distributed import Client
    with Client(cluster.address, timeout=10) as client:
        return list(client.scheduler_info()["workers"])
