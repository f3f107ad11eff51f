"""A music catalogue labelled track by track on a Dask cluster.

    python3 -m ovra_ep.catalogue PATH... [--scheduler ADDRESS] [--workers N]
                                 [--out FILE.csv|FILE.jsonl] [--device earphone|bt] [--volume 0..15]
                                 [--sensitivity DB]

The tracks are found as ``ovra-ep scan`` finds them (files named as they are,
directories walked recursively for audio files, symlinks followed, each
directory once) and each becomes one task on a ``dask.distributed`` cluster:
the scheduler at ``--scheduler``, or a local cluster of ``--workers`` worker
processes (one per core by default). A task meters its track with
``ovra_ep.scan_file``, the program's own scan, so a row holds the fields of
``ovra-ep scan --json`` and ``--csv`` (see ``FIELDS``) plus the file's
``size`` and ``mtime_ns``. The library's state is one per process: start
workers with one thread each (``dask-worker ADDRESS --nthreads 1``); every
worker needs ``ovra_ep`` importable and the tracks under the same absolute
paths: each PATH is made absolute here before anything is sent, and a worker
that cannot see a file says so in its row ("not found on worker tcp://...").

Rows are written as their tasks finish: JSON lines on standard output, or
``--out`` (CSV or JSON lines by its ending), flushed row by row, the file made
as the program makes its outputs (mode 0666 less the umask). A rerun with the
same ``--out`` keeps the rows of unchanged files (the same file, however its
folder is spelt, with the same size, modification time and sensitivity) and
scans the rest: new and changed files, and those whose row had an error; a
row scanned again replaces the old one, so the file keeps one row a file, and
the rerun says how many rows it kept, scanned and replaced. A worker that
dies mid-task costs nothing: Dask runs its task elsewhere, and its row is
written once. A track that cannot be metered gets its row with the error; the
run goes on and exits 2 at the end. Progress shows on a terminal, nothing
otherwise.
"""

import argparse
import csv
import io
import json
import os
import signal
import sys
import time
from dataclasses import dataclass
from typing import Optional

# The fields of a row, in the order a JSON line has them: the file's identity,
# then ``scan_file``'s row (a track of `ovra-ep scan --json` and the
# sensitivity of `ovra-ep scan --csv`):
#   path, size, mtime_ns    the file (absolute), its size in bytes and
#                           modification time in ns when the run found it
#   error, note             None, or why it was not metered / what to know
#   duration_s, rate, channels
#   accumulated_score       the sum of its per-second scores
#   dose_units, dose_percent  one play's share of a daily dose
#   plays_to_full_dose      None when a play adds none
#   max_score               its highest per-second score
#   laeq_dba                the standard's level of one play (None: silence)
#   standard_dose_percent   one play's share of the seven-day allowance
#   score_distribution      seconds on each score step
#   path_bytes              the path's bytes in hex, exactly
#   sensitivity_db, calibrated  the sensitivity of the standard's figures
SCAN_FIELDS = ["path", "error", "note", "duration_s", "rate", "channels", "accumulated_score", "dose_units",
               "dose_percent", "plays_to_full_dose", "max_score", "laeq_dba", "standard_dose_percent",
               "score_distribution", "path_bytes", "sensitivity_db", "calibrated"]
IDENTITY = ["size", "mtime_ns"]
FIELDS = SCAN_FIELDS[:1] + IDENTITY + SCAN_FIELDS[1:]

# `ovra-ep scan --csv`'s columns, in its order: a catalogue's CSV starts with
# them, then has what the program's CSV leaves out.
PROGRAM_CSV = ["path", "duration_s", "rate", "channels", "accumulated_score", "dose_percent", "plays_to_full_dose",
               "max_score", "error", "note", "laeq_dba", "standard_dose_percent", "sensitivity_db", "calibrated"]


def _score_steps():
    from . import SCORE_STEPS
    return SCORE_STEPS


def _csv_columns():
    return (PROGRAM_CSV + IDENTITY + ["dose_units", "path_bytes"] +
            [f"seconds_at_{score!r}" for score in _score_steps()])


def _legacy_csv_columns():
    """The columns catalogues had before they carried the sensitivity (all at the estimate)."""
    flat = ["path", "duration_s", "rate", "channels", "accumulated_score", "dose_units", "dose_percent",
            "plays_to_full_dose", "max_score", "laeq_dba", "standard_dose_percent", "path_bytes"]
    return (flat[:1] + IDENTITY + flat[1:] + ["error", "note"] +
            [f"seconds_at_{score!r}" for score in _score_steps()])


def _estimated():
    """The sensitivity a row without one was metered at: the estimate."""
    from . import ESTIMATED_SENSITIVITY_DB
    return {"sensitivity_db": ESTIMATED_SENSITIVITY_DB, "calibrated": False}


# CSV cells back to the values a row holds: these are whole numbers, these
# are numbers, these true or false, these may be empty (None); the rest is text.
_INTEGERS = {"size", "mtime_ns", "rate", "channels", "dose_units"}
_NUMBERS = {"duration_s", "accumulated_score", "dose_percent", "plays_to_full_dose", "max_score", "laeq_dba",
            "standard_dose_percent", "sensitivity_db"}
_BOOLEANS = {"calibrated"}
_OPTIONAL = {"size", "mtime_ns", "plays_to_full_dose", "laeq_dba", "error", "note"}


class BadInput(Exception):
    """Something the user named that the run cannot use: the message says what."""


class _Jsonl:
    ending = ".jsonl"

    @staticmethod
    def header():
        return ""

    @staticmethod
    def line(row):
        return json.dumps({k: row[k] for k in FIELDS}, allow_nan=False) + "\n"

    @staticmethod
    def parse(text, name):
        """(rows, old): the rows, and whether some were written before rows
        carried the sensitivity (they are at the estimate)."""
        rows, old = [], False
        for n, line in enumerate(text.splitlines(), 1):
            try:
                row = json.loads(line)
            except ValueError:
                row = None
            if isinstance(row, dict) and not any(k in row for k in _estimated()):
                row.update(_estimated())
                old = True
            if not isinstance(row, dict) or not all(k in row for k in FIELDS):
                raise BadInput(f"{name}: line {n} is not a row of a catalogue (ovra_ep.catalogue writes "
                               f"one JSON object a line with {', '.join(['path'] + IDENTITY)}, ...)")
            rows.append(row)
        return rows, old


class _Csv:
    ending = ".csv"

    @staticmethod
    def header():
        return _csv_line(_csv_columns())

    @staticmethod
    def line(row):
        cells = [row[c] for c in _csv_columns() if not c.startswith("seconds_at_")]
        cells += [step["seconds"] for step in row["score_distribution"]]
        return _csv_line(["" if v is None else ("true" if v else "false") if isinstance(v, bool) else
                          repr(v) if isinstance(v, float) else v for v in cells])

    @staticmethod
    def parse(text, name):
        """(rows, old) as _Jsonl.parse."""
        if not text:
            return [], False
        reader = csv.reader(io.StringIO(text, newline=""))
        try:
            header = next(reader)
            old = header == _legacy_csv_columns()
            columns = header if old else _csv_columns()
            if header != columns:
                raise BadInput(f"{name}: its first line is not the header of a catalogue "
                               f"({','.join(columns[:4])},...)")
            rows = []
            for cells in reader:
                if len(cells) != len(columns):
                    raise BadInput(f"{name}: line {reader.line_num} has {len(cells)} cells, not {len(columns)}")
                cells = dict(zip(columns, cells))
                if old:
                    cells.update({k: str(v).lower() if isinstance(v, bool) else repr(v)
                                  for k, v in _estimated().items()})
                rows.append(_csv_row(cells, name, reader.line_num))
            return rows, old
        except csv.Error as e:
            raise BadInput(f"{name}: not a CSV catalogue ({e})") from None


def _csv_line(cells):
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerow(cells)
    return out.getvalue()


def _csv_row(cells, name, line):
    row = {}
    try:
        for key in FIELDS:
            if key == "score_distribution":
                row[key] = [{"score": score, "seconds": int(cells[f"seconds_at_{score!r}"])}
                            for score in _score_steps()]
                continue
            v = cells[key]
            if v == "" and key in _OPTIONAL:
                row[key] = None
            elif key in _INTEGERS:
                row[key] = int(v)
            elif key in _NUMBERS:
                row[key] = float(v)
            elif key in _BOOLEANS:
                if v not in ("true", "false"):
                    raise ValueError(v)
                row[key] = v == "true"
            else:
                row[key] = v
    except ValueError:
        raise BadInput(f"{name}: line {line} is not a row of a catalogue") from None
    return row


def _format_of(path):
    for fmt in (_Csv, _Jsonl):
        if path.endswith(fmt.ending):
            return fmt
    raise BadInput(f"--out {path}: the ending says the format: .csv or .jsonl")


def read_rows(path):
    """The rows of a catalogue file (CSV or JSON lines), as dicts with the
    fields ``FIELDS``: those of ``scan_file``'s rows plus ``size`` and
    ``mtime_ns``; a last line cut off by an interrupted write is left out."""
    return _load(path, _format_of(path))[0]


def _load(path, fmt):
    """(rows, stale): the file's rows, and whether the file must be written
    anew: it ends in a cut-off line, or has rows of an older layout."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
            text = f.read()
    except FileNotFoundError:
        return [], False
    except OSError as e:
        raise BadInput(f"--out {path}: cannot be read ({e.strerror})") from None
    torn = bool(text) and not text.endswith("\n")
    if torn:
        text = text[:text.rfind("\n") + 1]
    rows, old = fmt.parse(text, path)
    return rows, torn or old


@dataclass
class Track:
    path: str
    error: Optional[str]  # the walk could not read it: why
    size: Optional[int]
    mtime_ns: Optional[int]


def absolute(path):
    """`path` made absolute as this process sees it, for workers that run
    elsewhere: its folder resolved (however it is spelt: relative, with . or
    .., through links), its last part as named."""
    path = os.fspath(path)
    head, tail = os.path.split(path.rstrip("/") or "/")
    if tail in ("", ".", ".."):
        return os.path.realpath(path)
    return os.path.join(os.path.realpath(head or "."), tail)


def _same_file_key(path):
    """What two spellings of one file have in common."""
    return os.path.realpath(path)


def _tracks(paths):
    from . import find_tracks
    tracks = []
    for path, error in find_tracks([absolute(p) for p in paths]):
        size = mtime_ns = None
        if error is None:
            try:
                st = os.stat(path)
                size, mtime_ns = st.st_size, st.st_mtime_ns
            except OSError:
                pass  # the task says what is wrong with it
        tracks.append(Track(path, error, size, mtime_ns))
    return tracks


def _sensitivity_fields(sensitivity):
    return _estimated() if sensitivity is None else {"sensitivity_db": float(sensitivity), "calibrated": True}


def failed_row(path, error, sensitivity=None):
    """A row for a track that has no scan: the walk could not read it, the
    worker could not see it, or every worker that metered it died. The fields
    as ``ovra-ep scan`` fills them."""
    return {"path": path, "error": error, "note": None, "duration_s": 0.0, "rate": 0, "channels": 0,
            "accumulated_score": 0.0, "dose_units": 0, "dose_percent": 0.0, "plays_to_full_dose": None,
            "max_score": 0.0, "laeq_dba": None, "standard_dose_percent": 0.0,
            "score_distribution": [{"score": s, "seconds": 0} for s in _score_steps()],
            "path_bytes": os.fsencode(path).hex(), **_sensitivity_fields(sensitivity)}


def scan_task(path, device, volume, sensitivity=None):
    """One task: the track's row, metered in the worker's process; a file the
    worker cannot see (another machine, another mount) says so, naming it."""
    from . import scan_file
    if not os.path.exists(path):
        try:
            from distributed import get_worker
            where = f"worker {get_worker().address}"
        except (ImportError, ValueError):
            where = "this worker"
        return failed_row(path, f"not found on {where}", sensitivity)
    return scan_file(path, device=device, volume=volume, sensitivity=sensitivity)


def worker_check():
    """Run on every worker before the first task: the package imports there."""
    from . import RATES
    return len(RATES)


def _with_identity(track, row):
    return {"path": row["path"], "size": track.size, "mtime_ns": track.mtime_ns,
            **{k: v for k, v in row.items() if k != "path"}}


class _Output:
    """Where rows go as they complete: standard output, or the catalogue file,
    flushed row by row (each row one write), synced at most once a second."""

    def __init__(self, path, fmt, kept, rewrite):
        self.path, self.fmt, self.written, self.failed = path, fmt, 0, 0
        self._synced = time.monotonic()
        if path is None:
            self._file = sys.stdout
            return
        if rewrite:  # the rows kept, whole, in place of the old file, atomically
            fd, temporary = _new_file_beside(path)
            try:
                with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
                    f.write(fmt.header() + "".join(fmt.line(r) for r in kept))
                    f.flush()
                    os.fsync(f.fileno())
                if os.path.exists(path):
                    os.chmod(temporary, os.stat(path).st_mode & 0o7777)
                os.replace(temporary, path)
            except BaseException:
                if os.path.exists(temporary):
                    os.unlink(temporary)
                raise
        self._file = open(path, "a", encoding="utf-8", errors="surrogateescape", newline="")

    def write(self, row):
        self._file.write(self.fmt.line(row))
        self._file.flush()
        self.written += 1
        self.failed += row["error"] is not None
        if self.path is not None and time.monotonic() - self._synced >= 1.0:
            os.fsync(self._file.fileno())
            self._synced = time.monotonic()

    def close(self):
        if self.path is not None:
            self._file.flush()
            os.fsync(self._file.fileno())
            self._file.close()


def _new_file_beside(path):
    """A new file in `path`'s directory, made as every output of the program
    is made (mode 0666 less the umask): (descriptor, its path)."""
    directory = os.path.dirname(os.path.abspath(path))
    for _ in range(100):
        temporary = os.path.join(directory, f".catalogue-{os.urandom(6).hex()}")
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), temporary
        except FileExistsError:
            continue
    raise BadInput(f"--out {path}: no new file can be made beside it")


class _Progress:
    """Files done, per second, and the time left, on one line of a terminal."""

    def __init__(self, total):
        self.total, self.done, self.began, self.shown = total, 0, time.monotonic(), 0.0
        self.enabled = sys.stderr.isatty()

    def tick(self, force=False):
        self.done += not force
        now = time.monotonic()
        if not self.enabled or (not force and now - self.shown < 0.2):
            return
        self.shown = now
        rate = self.done / (now - self.began) if now > self.began else 0.0
        left = (self.total - self.done) / rate if rate > 0 else None
        sys.stderr.write(f"\r\033[K{self.done}/{self.total} files, {rate:.1f} files/s, "
                         f"{_duration(left) if left is not None else '?'} left")
        sys.stderr.flush()

    def clear(self):
        if self.enabled and self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _duration(seconds):
    s = int(round(seconds))
    return f"{s // 3600}:{s // 60 % 60:02d}:{s % 60:02d}"


@dataclass
class Plan:
    kept: list      # the rows of --out that stay
    todo: list      # the tracks to scan
    replaced: int   # tracks in `todo` that had a row (failed, changed, another sensitivity)
    rewrite: bool   # whether the file is written anew before the run appends


def _plan(tracks, out, fmt, sensitivity):
    """What a run with `out` keeps and scans. A row is a track's when it names
    the same file, however spelt; it is kept (under this run's spelling) when
    it has no error and the file's size, modification time and the
    sensitivity are the same; one row a file stays."""
    if out is None:
        return Plan([], tracks, 0, False)
    rows, stale = _load(out, fmt)
    current = {_same_file_key(t.path): t for t in tracks}
    wanted = _sensitivity_fields(sensitivity)
    kept, done, had_row = [], set(), set()
    for row in rows:
        key = _same_file_key(row["path"])
        t = current.get(key)
        if t is None:
            kept.append(row)  # a file outside this run's paths: left as it is
            continue
        had_row.add(key)
        if key not in done and row["error"] is None and (row["size"], row["mtime_ns"]) == (t.size, t.mtime_ns) \
                and {k: row[k] for k in wanted} == wanted:
            if row["path"] != t.path:  # another spelling of its folder: this run's
                row = dict(row, path=t.path, path_bytes=os.fsencode(t.path).hex())
                stale = True
            kept.append(row)
            done.add(key)
        # else: changed since, failed, at another sensitivity, or a second row: scanned again
    rewrite = stale or len(kept) != len(rows) or not os.path.exists(out) or os.path.getsize(out) == 0
    todo = [t for t in tracks if _same_file_key(t.path) not in done]
    return Plan(kept, todo, sum(_same_file_key(t.path) in had_row for t in todo), rewrite)


def _connect(args):
    import logging

    import dask
    from distributed import Client, LocalCluster

    if args.scheduler:
        try:
            return Client(args.scheduler, timeout=args.connect_timeout), None
        except (OSError, TimeoutError) as e:
            raise BadInput(f"--scheduler {args.scheduler}: cannot be reached ({e})") from None
    # Tracks are tasks of a kind with small results: each worker takes its
    # next ones from a queue of its own rather than one at a time from the
    # scheduler (Dask's queuing of root tasks), which keeps short tasks coming.
    dask.config.set({"distributed.scheduler.worker-saturation": float("inf")})
    cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address="127.0.0.1:0",
                           worker_dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    return Client(cluster), cluster


def _check_workers(client):
    from ovra_ep.catalogue import worker_check  # by its module's name, not __main__'s: workers import it
    try:
        client.run(worker_check)
    except Exception as e:
        raise BadInput(f"the workers cannot run ovra_ep ({type(e).__name__}: {e}); "
                       f"it must be importable where they run") from None
    for address, info in client.scheduler_info()["workers"].items():
        if info.get("nthreads", 1) > 1:
            print(f"ovra_ep.catalogue: worker {address} runs {info['nthreads']} threads; the library is one per "
                  f"process, so its tasks take turns (start workers with --nthreads 1)", file=sys.stderr)


def _scan(client, todo, args, output, progress):
    """Submits one task per track, a window of them at a time (in batches, as
    the window drains to half), and writes each row as its task finishes."""
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    from ovra_ep.catalogue import scan_task  # by its module's name, not __main__'s: workers import it

    threads = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())
    window = max(256, 8 * threads)
    pending, queue = {}, iter(todo)
    finished = as_completed()

    def submit_more():
        if len(pending) > window // 2:
            return
        batch = []
        while len(pending) + len(batch) < window:
            track = next(queue, None)
            if track is None:
                break
            if track.error is not None:
                output.write(_with_identity(track, failed_row(track.path, track.error, args.sensitivity)))
                progress.tick()
            else:
                batch.append(track)
        if batch:
            futures = client.map(scan_task, [t.path for t in batch], device=args.device, volume=args.volume,
                                 sensitivity=args.sensitivity, pure=False)
            pending.update(zip(futures, batch))
            finished.update(futures)

    try:
        submit_more()
        for done in finished.batches():
            # The results of all that finished since the last batch, fetched together.
            if any(f.status == "cancelled" for f in done):
                raise BadInput("the cluster dropped the run's tasks (was the scheduler stopped?)")
            results = iter(client.gather(done, errors="skip"))  # the erred ones left out
            for future in done:
                track = pending.pop(future)
                result = next(results) if future.status == "finished" else future.exception()
                if isinstance(result, KilledWorker):
                    row = failed_row(track.path, "every worker that metered it died", args.sensitivity)
                elif isinstance(result, BaseException):
                    row = failed_row(track.path, f"{type(result).__name__}: {result}", args.sensitivity)
                else:
                    row = result
                future.release()
                if output.path is None:
                    progress.clear()  # the row goes to the terminal the progress is on
                output.write(_with_identity(track, row))
                progress.tick()
            submit_more()
    finally:
        if pending:
            client.cancel(list(pending))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m ovra_ep.catalogue",
        description="Meter every track of a music catalogue on a Dask cluster: one row a track, "
                    "the rows of `ovra-ep scan --json`.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="audio files and directories (walked for audio files)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster "
                        "(default: one per core)")
    parser.add_argument("--out", metavar="FILE", help="FILE.csv or FILE.jsonl: rows kept across runs "
                        "(default: JSON lines on standard output)")
    parser.add_argument("--device", choices=["earphone", "bt"], default="earphone",
                        help="output device: earphone, or bt for a Bluetooth headset (default: earphone)")
    parser.add_argument("--volume", type=int, choices=range(16), metavar="0..15", default=15,
                        help="Bluetooth volume step, 0 (quietest) to 15 (default: 15)")
    parser.add_argument("--sensitivity", type=float, metavar="DB",
                        help="dB SPL (A-weighted) that a full-scale 1 kHz sine in both channels gives at the ear "
                             "on this device, 40 to 160, for the standard's dose (default: the estimate, 110)")
    parser.add_argument("--connect-timeout", type=float, default=30.0, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers: at least one")
    if args.workers is not None and args.scheduler:
        parser.error("--workers sizes the local cluster; a --scheduler has its own workers")
    if args.sensitivity is not None and not 40.0 <= args.sensitivity <= 160.0:
        parser.error(f"--sensitivity {args.sensitivity}: a device's sensitivity is 40 to 160 dB SPL at 0 dBFS(A)")

    def stop(signum, frame):
        raise KeyboardInterrupt(signum)

    signal.signal(signal.SIGTERM, stop)
    output = client = cluster = progress = None
    try:
        fmt = _format_of(args.out) if args.out else _Jsonl
        if args.out:
            _check_out(args.out, args.paths)
        tracks = _tracks(args.paths)
        plan = _plan(tracks, args.out, fmt, args.sensitivity)
        if not tracks:
            print("ovra_ep.catalogue: no audio files found", file=sys.stderr)
        if args.out and sys.stderr.isatty() and len(plan.todo) < len(tracks):
            print(f"{args.out}: {len(tracks) - len(plan.todo)} of {len(tracks)} files already there", file=sys.stderr)
        output = _Output(args.out, fmt, plan.kept, plan.rewrite)
        progress = _Progress(len(plan.todo))
        if plan.todo:
            client, cluster = _connect(args)
            _check_workers(client)
            progress.tick(force=True)
            _scan(client, plan.todo, args, output, progress)
        progress.clear()
    except BadInput as e:
        if progress is not None:
            progress.clear()
        print(f"ovra_ep.catalogue: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt as e:
        if progress is not None:
            progress.clear()
        signum = e.args[0] if e.args else signal.SIGINT
        where = f" in {args.out}; run again with the same --out to go on" if args.out else ""
        done = output.written if output else 0
        print(f"ovra_ep.catalogue: interrupted after {done} rows{where}", file=sys.stderr)
        return 128 + signum
    finally:
        if output is not None:
            output.close()
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    if args.out and (plan.kept or plan.replaced):
        print(f"ovra_ep.catalogue: {args.out}: {len(plan.kept)} rows kept, {output.written} files scanned, "
              f"{plan.replaced} rows replaced", file=sys.stderr)
    if output.failed:
        print(f"ovra_ep.catalogue: {output.failed} of {output.written} files failed in this run "
              f"(their rows say why)", file=sys.stderr)
        return 2
    return 0


def _check_out(out, paths):
    """Refuses an --out that cannot be written or is one of the inputs, before anything runs."""
    directory = os.path.dirname(os.path.abspath(out))
    if os.path.exists(out) and not os.path.isfile(out):
        raise BadInput(f"--out {out}: not a regular file")
    if not os.access(directory, os.W_OK | os.X_OK) or (os.path.exists(out) and not os.access(out, os.W_OK)):
        raise BadInput(f"--out {out}: cannot be written")
    for p in paths:
        if os.path.exists(out) and os.path.isfile(p) and os.path.samefile(p, out):
            raise BadInput(f"--out {out} is one of the inputs")


if __name__ == "__main__":
    sys.exit(main())
