# ovra_ep.StandardMeter against the program: a file's seconds through feed()
# are `ovra-ep meter --per-second --json`'s dBA column to the last bit, and
# its LAeq and seven-day share the file's own, for each sample type, mono,
# a Bluetooth gain and a sensitivity; several meters live at once, beside the
# library's Meter, in threads, each giving its own file's figures.
import math
import threading

import numpy as np
import pytest
import soundfile as sf

import ovra_ep
from conftest import as_int16, music, tool_json

# (file subtype, dtype read as, rate, channels, device, volume, sensitivity,
# frames per block). The meter adds each block's energy to its second, so the
# blocks fall where the program's do.
CASES = [
    ("PCM_16", "int16", 44100, 2, "earphone", 15, None, 1024),
    ("PCM_16", "int16", 48000, 1, "bt", 12, 95.5, 1024),
    ("FLOAT", "float32", 44100, 2, "earphone", 15, 100.0, 1024),  # beyond full scale: clipped
    ("DOUBLE", "float64", 32000, 1, "bt", 13, None, 1024),
    ("PCM_24", "float32", 96000, 2, "bt", 15, 120.0, 1024),
    ("PCM_16", "int16", 8000, 2, "earphone", 15, None, 256),
]


def write_file(path, subtype, rate, channels, seed):
    frames = music(9.3, rate, seed=seed, loudest_db=6.0, channels=channels)
    frames[:rate] = 0.0  # a first second of digital silence: -inf, no energy
    if subtype == "PCM_16":
        sf.write(path, as_int16(frames), rate, subtype=subtype)
    else:
        sf.write(path, np.clip(frames, -1, 1) if subtype == "PCM_24" else frames, rate, subtype=subtype)


def programs_figures(path, device, volume, sensitivity, block):
    args = ["meter", path, "--per-second", "--json", "--device", device, "--volume", volume, "--block", block,
            "--start", "2026-01-01T00:00"]
    if sensitivity is not None:
        args += ["--sensitivity", sensitivity]
    doc = tool_json(*args)
    dba = [-math.inf if row["dba"] is None else row["dba"] for row in doc["per_second"]]
    return dba, doc["files"][0], doc["sensitivity"]


def fed(meter, samples, gain, block, slice_frames):
    seconds = [meter.feed(samples[i:i + slice_frames], gain, block=block)
               for i in range(0, len(samples), slice_frames)]
    return np.concatenate(seconds)


@pytest.mark.parametrize("subtype, dtype, rate, channels, device, volume, sensitivity, block", CASES)
def test_feed_gives_the_programs_dba(tmp_path, subtype, dtype, rate, channels, device, volume, sensitivity, block):
    path = tmp_path / "track.wav"
    write_file(path, subtype, rate, channels, seed=rate + channels)
    dba, file_row, given = programs_figures(path, device, volume, sensitivity, block)
    samples = sf.read(path, dtype=dtype, always_2d=False)[0]
    gain = ovra_ep.bt_volume_gain(volume) if device == "bt" else 1.0

    for slice_frames in (len(samples), 3 * block):  # whole, and slices that seconds span
        meter = ovra_ep.StandardMeter(rate, sensitivity)
        seconds = fed(meter, samples, gain, block, slice_frames)
        assert seconds.dtype.names == ("dba", "energy")
        assert seconds["dba"].tolist() == dba
        assert meter.laeq_dba == file_row["laeq_dba"]
        assert meter.dose_percent == file_row["standard_dose_percent"]
        assert meter.seconds == file_row["duration_s"]
    assert (meter.sensitivity_db, meter.calibrated) == (given["db_spl_at_0_dbfs"], given["calibrated"])
    # Each second's energy is its level's: 20 uPa for 0 dB; silence has none.
    silent = np.isneginf(seconds["dba"])
    assert silent.sum() == 1 and seconds["energy"][silent].tolist() == [0.0]
    heard = seconds[~silent]
    assert heard["energy"] == pytest.approx(4e-10 * 10.0 ** (heard["dba"] / 10.0), rel=1e-12)
    assert len(set(np.round(heard["dba"]).tolist())) >= 5, "the track should climb through many levels"

    # Slices that do not end on a block sum the block in two: the same to the
    # last few bits.
    meter = ovra_ep.StandardMeter(rate, sensitivity)
    assert fed(meter, samples, gain, block, 1000)["dba"][~silent] == pytest.approx(np.array(dba)[~silent], abs=1e-9)


def test_several_meters_at_once(tmp_path):
    tracks = []
    for n, (rate, channels) in enumerate([(44100, 2), (16000, 1), (48000, 2)]):
        path = tmp_path / f"{n}.wav"
        write_file(path, "PCM_16", rate, channels, seed=n)
        tracks.append((rate, sf.read(path, dtype="int16", always_2d=False)[0], programs_figures(path, "earphone", 15, None, 1024)))

    # Fed by turns, slice by slice, while the library's one Meter is live.
    meters = [ovra_ep.StandardMeter(rate) for rate, _, _ in tracks]
    got = [[] for _ in tracks]
    with ovra_ep.Meter(44100) as library_meter:
        for start in range(0, max(len(s) for _, s, _ in tracks), 4096):
            for k, (rate, samples, _) in enumerate(tracks):
                got[k] += meters[k].feed(samples[start:start + 4096])["dba"].tolist()
            library_meter.feed(tracks[0][1][start:start + 4096])
    for k, (_, _, (dba, file_row, _)) in enumerate(tracks):
        assert got[k] == dba
        assert meters[k].laeq_dba == file_row["laeq_dba"]

    # In threads of their own, each feeding its meter whole.
    results = [None] * len(tracks)

    def run(k):
        rate, samples, _ = tracks[k]
        meter = ovra_ep.StandardMeter(rate)
        results[k] = (meter.feed(samples)["dba"].tolist(), meter.laeq_dba)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(tracks))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert results == [(dba, file_row["laeq_dba"]) for _, _, (dba, file_row, _) in tracks]


def test_a_fresh_meter_and_silence():
    meter = ovra_ep.StandardMeter(48000)
    assert meter.seconds == 0 and meter.laeq_dba == -math.inf and meter.dose_percent == 0
    assert meter.feed(np.zeros((0, 2), np.int16)).size == 0
    seconds = meter.feed(np.zeros((72000, 2), np.int16))  # a second and a half
    assert seconds["dba"].tolist() == [-math.inf] and seconds["energy"].tolist() == [0.0]
    assert meter.seconds == 1.5 and meter.laeq_dba == -math.inf and meter.dose_percent == 0
    assert (meter.sensitivity_db, meter.calibrated) == (110.0, False)


def test_the_open_second_counts_in_the_laeq_as_the_programs_file_end(tmp_path):
    # 2.5 s: two seconds close, the half still open counts as the program
    # counts it at the end of a file.
    path = tmp_path / "short.wav"
    sf.write(path, as_int16(music(2.5, 44100, seed=9)), 44100, subtype="PCM_16")
    dba, file_row, _ = programs_figures(path, "earphone", 15, None, 1024)
    meter = ovra_ep.StandardMeter(44100)
    assert len(meter.feed(sf.read(path, dtype="int16")[0])) == len(dba) == 2
    assert meter.laeq_dba == file_row["laeq_dba"] and meter.dose_percent == file_row["standard_dose_percent"]
    closed_only = 10.0 * math.log10(sum(10.0 ** (d / 10.0) for d in dba) / 2.5)
    assert meter.laeq_dba > closed_only + 0.5


@pytest.mark.parametrize("call, error, message", [
    (lambda: ovra_ep.StandardMeter(44000), ValueError, "44000 Hz is not one the meter supports"),
    (lambda: ovra_ep.StandardMeter(44100, 30.0), ValueError, "sensitivity 30.0: .* 40.0 to 160.0"),
    (lambda: ovra_ep.StandardMeter(44100, math.nan), ValueError, "sensitivity nan"),
    (lambda: ovra_ep.StandardMeter(44100).feed(np.zeros((10, 2), np.int32)), TypeError, "dtype int32"),
    (lambda: ovra_ep.StandardMeter(44100).feed(np.zeros((10, 3), np.int16)), ValueError, r"shape \(10, 3\)"),
    (lambda: ovra_ep.StandardMeter(44100).feed(np.zeros((10, 2), np.int16), -1.0), ValueError, "gain -1.0"),
    (lambda: ovra_ep.StandardMeter(44100).feed(np.zeros((10, 2), np.int16), math.inf), ValueError, "gain inf"),
    (lambda: ovra_ep.StandardMeter(44100).feed(np.zeros((10, 2), np.int16), block=0), ValueError, "block 0"),
    (lambda: ovra_ep.bt_volume_gain(16), ValueError, "volume 16"),
])
def test_bad_arguments_are_refused_by_name(call, error, message):
    with pytest.raises(error, match=message):
        call()
