# ovra_ep.Day against the program's history file: a host written with Meter
# and Day, folding every six seconds as `ovra-ep meter` does, leaves the same
# 2624 bytes as `ovra-ep meter --history`, for a fresh day and for a saved day
# continued; and blocks the program would refuse are refused.
import math
import struct
from datetime import datetime, timedelta

import numpy as np
import pytest
import soundfile as sf

import ovra_ep
from conftest import as_int16, music, run_tool

EPOCH = datetime(2000, 1, 1)


def civil(t):
    return (t - EPOCH) // timedelta(seconds=1)


def at(seconds):
    return EPOCH + timedelta(seconds=seconds)


def play(day, samples, rate, start, seconds_limit, fresh):
    """Plays `samples` over and over for `seconds_limit` seconds of audio from
    the civil second `start`, the way ovra-ep meter does: 1024-frame blocks
    from each play's start, the clock moved on by the frames played, and the
    score taken and folded at each six-second step the clock enters; then what
    is left at the end (or at the next step, when the end is in the latest
    update's)."""
    block, step_of = 1024, lambda t: math.floor(t / 6)
    last_step = lambda: step_of(civil(day.last_update))
    limit = round(seconds_limit * rate)
    played, step, carried, pending = 0, step_of(start), np.float32(0), False
    if fresh:
        day.update(0.0, at(start))  # the first update after a reset starts the day's clock
    with ovra_ep.Meter(rate) as meter:
        def fold(when):
            nonlocal step, carried, pending
            step = step_of(when)
            score = np.float32(carried + np.float32(meter.take_score()))
            pending = False
            if step <= last_step():  # an update in the latest one's step is ignored: keep the score
                carried = score
                return
            carried = np.float32(0)
            day.update(float(score), at(when))

        while played < limit:
            for first in range(0, len(samples), block):
                n = min(block, len(samples) - first, limit - played)
                if n <= 0:
                    break
                meter.feed(samples[first:first + n])
                played += n
                pending = True
                if step_of(start + played / rate) > step:
                    fold(step_of(start + played / rate) * 6)
        now = math.floor(start + played / rate)
        if step_of(now) > last_step():
            fold(now)
        elif pending or carried != 0:
            fold((last_step() + 1) * 6)


@pytest.fixture(scope="module")
def track(tmp_path_factory):
    path = tmp_path_factory.mktemp("day") / "track.wav"
    rate = 16000
    sf.write(path, as_int16(music(47.3, rate, seed=11, loudest_db=3.0)), rate, subtype="PCM_16")
    return path, rate


@pytest.mark.parametrize("first_run, second_run", [
    (("2026-03-01T10:00:03", "70m"), None),                       # across an hour's end
    (("2026-03-01T23:58:00", "5m"), (None, "47s")),                # past midnight, then continued where it left off
    (("2026-03-01T08:00:00", "2m"), ("2026-03-01T09:30:00", "3m")),  # a gap filled with silence
])
def test_the_day_is_the_programs_history_file(tmp_path, track, first_run, second_run):
    path, rate = track
    samples = sf.read(path, dtype="int16")[0]
    saved = tmp_path / "day.bin"
    day = ovra_ep.Day()
    runs = [first_run] + ([second_run] if second_run else [])
    for n, (start, duration) in enumerate(runs):
        args = ["meter", path, "--for", duration, "--history", saved] + (["--start", start] if start else [])
        run_tool(*args)
        begin = civil(datetime.fromisoformat(start)) if start else civil(day.last_update)
        seconds = int(duration[:-1]) * (60 if duration.endswith("m") else 1)
        play(day, samples, rate, begin, seconds, fresh=n == 0)
        assert bytes(day) == saved.read_bytes(), f"after run {n + 1}"
        assert ovra_ep.Day.from_bytes(saved.read_bytes()).energy == day.energy
    assert day.energy > 0 and 0 <= day.percent <= 1000 and day.level in (0, 1, 2)


def test_a_saved_day_round_trips_byte_for_byte(tmp_path, track):
    saved = tmp_path / "day.bin"
    run_tool("meter", track[0], "--for", "20m", "--start", "2026-05-05T05:05:05", "--history", saved)
    data = saved.read_bytes()
    day = ovra_ep.Day.from_bytes(data)
    assert bytes(day) == data
    assert (day.percent, day.level, day.energy) == struct.unpack_from("<i", data, 2612) + \
        struct.unpack_from("<i", data, 2604) + struct.unpack_from("<q", data, 2616)
    assert day.last_update == datetime(2026, 5, 5, 5, 25, 6)  # the end shares the latest step: the next one
    fresh = ovra_ep.Day()
    assert ovra_ep.Day.from_bytes(bytes(fresh)).last_update is None and len(bytes(fresh)) == 2624


def damaged(offset, fmt, value):
    def make(data):
        data = bytearray(data)
        struct.pack_into(fmt, data, offset, value)
        return bytes(data)
    return make


@pytest.mark.parametrize("damage, message", [
    (lambda d: d[:-1], "2623 bytes; a day's history block is exactly 2624 bytes"),
    (lambda d: d + b"\0", "2625 bytes"),
    (damaged(2588, "<i", 600), "slot cursor 600 is outside 0..599"),
    (damaged(2612, "<i", 1001), "percentage 1001"),
    (damaged(2594, "<h", 12), "no date and time"),  # month 12
    (damaged(2616, "<q", 1), "is not the history's sum"),
])
def test_a_block_the_library_cannot_have_written_is_refused(tmp_path, track, damage, message):
    saved = tmp_path / "day.bin"
    run_tool("meter", track[0], "--start", "2026-05-05T05:05:05", "--history", saved)
    with pytest.raises(ValueError, match=message):
        ovra_ep.Day.from_bytes(damage(saved.read_bytes()))
    # the program refuses the same block
    saved.write_bytes(damage(saved.read_bytes()))
    assert run_tool("history", saved, check=False).returncode == 2


def test_update_takes_a_datetime():
    day = ovra_ep.Day()
    with pytest.raises(TypeError, match="datetime.datetime is needed, not str"):
        day.update(1.0, "2026-01-01T00:00")
    day.update(0.0, datetime(2026, 1, 1, 12, 0, 0, 999999))  # whole seconds: the microseconds drop
    day.update(360.0, datetime(2026, 1, 1, 12, 0, 6))
    assert day.last_update == datetime(2026, 1, 1, 12, 0, 6) and day.energy > 0
