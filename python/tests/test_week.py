# ovra_ep.week against the program: a real PulseAudio started here (in a
# private directory, stopped by its process id), `ovra-ep listen` metering a
# null sink into the default seven-day database, week() read over and over
# while the listener writes its seconds, and its minutes summed as
# `ovra-ep status --week` sums them from the same file.
import math
import os
import signal
import sqlite3
import subprocess
import time

import numpy as np
import pytest
import soundfile as sf

import ovra_ep
from conftest import tool_json, tool_path

DEADLINE = 20.0  # seconds any one wait for the server or the listener may take


def wait_for(what, condition, timeout=DEADLINE, log=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}" + (f"; log:\n{log()}" if log else ""))


def stop(process):
    if process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
    try:
        return process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        return process.wait()


class PulseAudio:
    """A headless PulseAudio of its own, and the environment that reaches it."""

    def __init__(self, directory, monkeypatch):
        self.directory = directory
        for d in ("run", "home", "state"):
            (directory / d).mkdir(mode=0o700)
        env = {"XDG_RUNTIME_DIR": directory / "run", "HOME": directory / "home",
               "XDG_CONFIG_HOME": directory / "home/.config", "XDG_STATE_HOME": directory / "state", "TZ": "UTC"}
        for key, value in env.items():
            monkeypatch.setenv(key, str(value))
        for key in ("PULSE_SERVER", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            monkeypatch.delenv(key, raising=False)
        self.log = open(directory / "server.log", "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--load=module-native-protocol-unix auth-anonymous=1"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, cwd=directory)
        # The server makes its socket's directory; a client asked too early would make it first.
        wait_for("PulseAudio's socket", lambda: (directory / "run/pulse/native").exists(), log=self.server_log)
        wait_for("PulseAudio", lambda: self.pactl("info").returncode == 0, log=self.server_log)

    def server_log(self):
        return (self.directory / "server.log").read_text()

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=20)

    def add_sink(self, name):
        done = self.pactl("load-module", "module-null-sink", f"sink_name={name}", "rate=48000")
        assert done.returncode == 0, done.stderr
        wait_for(name, lambda: name in self.pactl("list", "sinks", "short").stdout)

    def stop(self):
        stop(self.process)
        self.log.close()


@pytest.fixture
def server(tmp_path, monkeypatch):
    (tmp_path / "server").mkdir()
    s = PulseAudio(tmp_path / "server", monkeypatch)
    yield s
    s.stop()


def square(path, seconds, peak):
    """A 1 kHz square wave, stereo at 48 kHz, after a second of silence a
    waking sink's monitor may miss."""
    n = 48000 * seconds
    wave = np.where((np.arange(n) // 24) % 2 == 0, -peak, peak)
    wave[:48000] = 0.0
    sf.write(path, np.stack([wave, wave], axis=1), 48000, subtype="PCM_16")


def test_week_while_a_listener_writes(server, tmp_path):
    server.add_sink("phones")
    audio = tmp_path / "square.wav"
    square(audio, 9, 0.5)
    database = tmp_path / "server/state/ovra-ep/dose.sqlite"
    err = open(tmp_path / "listen.err", "w")
    listener = subprocess.Popen([tool_path(), "listen", "--sink", "phones"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
    try:
        wait_for("the listener", lambda: "metering phones" in (tmp_path / "listen.err").read_text(),
                 log=lambda: (tmp_path / "listen.err").read_text())
        wait_for("its database", database.exists)
        assert len(ovra_ep.week()) == 0  # the default path, as status finds it

        # The listener writes each second of sound as it closes: week() sees
        # the rows grow while it plays.
        player = subprocess.Popen(["paplay", "--device=phones", str(audio)], stdin=subprocess.DEVNULL)
        began, seen = time.monotonic(), []
        while player.poll() is None or not seen:
            rows = ovra_ep.week()
            total = int(rows["seconds"].sum()) if len(rows) else 0
            if total and (not seen or seen[-1] != total):
                seen.append(total)
            assert listener.poll() is None and time.monotonic() - began < DEADLINE
            time.sleep(0.05)
        assert player.returncode == 0
        assert len(seen) >= 3 and seen == sorted(seen), f"the seconds seen as they were written: {seen}"
    finally:
        code = stop(listener)
        err.close()
    assert code == 0, (tmp_path / "listen.err").read_text()

    rows = ovra_ep.week()
    assert rows.dtype.names == ("start", "device", "seconds", "energy", "loudest")
    assert rows.dtype["start"] == np.int64 and rows.dtype["seconds"] == np.int32
    assert 1 <= len(rows) <= 2
    assert np.all(rows["start"] % 60 == 0) and np.all(np.diff(rows["start"]) == 60)
    assert set(rows["device"].tolist()) == {"phones"}
    assert rows["seconds"].sum() >= seen[-1] >= 6
    assert np.all(rows["energy"] > 0)

    # The same minutes as the program sums them, and as SQLite's own tools read them.
    status = tool_json("status", "--week", "--json", check=False)
    week = status["week"] if "week" in status else status
    assert week["database"] == str(database)
    assert week["energy_pa2s"] == pytest.approx(rows["energy"].sum(), rel=1e-12)
    today = week["days_newest_first"][0]
    assert today["seconds_of_sound"] == rows["seconds"].sum()
    assert today["loudest_dba"] == rows["loudest"].max()
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        assert db.execute("SELECT start, device, seconds, energy, loudest FROM minute ORDER BY start").fetchall() == \
            [tuple(r) for r in rows.tolist()]
    assert ovra_ep.week(database).tolist() == rows.tolist()

    # Each minute shared among the applications (paplay names itself), the
    # shares adding up to the minute.
    apps = ovra_ep.week_apps(database)
    assert apps.dtype.names == ("start", "device", "app", "energy")
    assert "paplay" in set(apps["app"].tolist()) <= {"paplay", "unknown"}
    for row in rows:
        mine = apps[(apps["start"] == row["start"]) & (apps["device"] == row["device"])]
        assert mine["energy"].sum() == pytest.approx(row["energy"], rel=1e-9)


def test_a_missing_or_foreign_database(tmp_path):
    with pytest.raises(FileNotFoundError, match="no dose database there"):
        ovra_ep.week(tmp_path / "none.sqlite")
    junk = tmp_path / "junk.sqlite"
    junk.write_bytes(b"not a database\n" * 100)
    with pytest.raises(ValueError, match=f"{junk}: "):
        ovra_ep.week(junk)
    other = tmp_path / "other.sqlite"
    with sqlite3.connect(other) as db:
        db.execute("CREATE TABLE t (x)")
    with pytest.raises(ValueError, match="not a dose database of this version"):
        ovra_ep.week(other)
    assert other.read_bytes()  # left as it was
