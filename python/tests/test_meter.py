# ovra_ep.Meter against the program: a file's per-second scores and weighted
# RMS through Meter.feed equal `ovra-ep meter --per-second --json` on the same
# file exactly, for each sample type the program reads; and the one meter per
# process is guarded.
import numpy as np
import pytest
import soundfile as sf

import ovra_ep
from conftest import as_int16, music, tool_json

# (file subtype, dtype the array is read as, rate, channels, device, volume,
# frames per block). The library rounds a window's energy once per block, so
# the blocks fall where the program's do: 1024 frames from the start (or
# --block), the slices fed a multiple of them.
CASES = [
    ("PCM_16", "int16", 44100, 2, "earphone", 15, 1024),
    ("PCM_16", "int16", 48000, 1, "bt", 12, 1024),
    ("FLOAT", "float32", 44100, 2, "earphone", 15, 1024),  # beyond full scale: clipped
    ("DOUBLE", "float64", 32000, 2, "bt", 13, 1024),
    ("PCM_24", "float32", 96000, 2, "bt", 15, 1024),
    ("PCM_16", "int16", 22050, 2, "bt", 14, 256),
]


@pytest.mark.parametrize("subtype, dtype, rate, channels, device, volume, block", CASES)
def test_feed_gives_the_programs_seconds(tmp_path, subtype, dtype, rate, channels, device, volume, block):
    frames = music(13.4, rate, seed=rate + channels, loudest_db=6.0, channels=channels)
    path = tmp_path / "track.wav"
    if subtype == "PCM_16":
        sf.write(path, as_int16(frames), rate, subtype=subtype)
    else:
        sf.write(path, np.clip(frames, -1, 1) if subtype == "PCM_24" else frames, rate, subtype=subtype)
    expected = tool_json("meter", path, "--per-second", "--json", "--device", device, "--volume", volume,
                         "--block", block, "--start", "2026-01-01T00:00")["per_second"]
    samples = sf.read(path, dtype=dtype, always_2d=False)[0]
    assert samples.ndim == (1 if channels == 1 else 2)

    for slice_frames in (len(samples), 5 * block):  # whole, and in slices that windows span
        scores, rms = [], []
        with ovra_ep.Meter(rate) as meter:
            for start in range(0, len(samples), slice_frames):
                s, r = meter.feed(samples[start:start + slice_frames], device=device, volume=volume, block=block,
                                  rms=True)
                assert s.dtype == np.float32 and r.dtype == np.float32
                scores += s.tolist()
                rms += r.tolist()
            taken = meter.take_score()
        assert scores == [row["score"] for row in expected]
        assert rms == [row["weighted_rms"] for row in expected]
        assert taken == pytest.approx(sum(scores), rel=1e-6)
    assert len(set(scores)) >= 5, "the track should cross several score steps"


def test_float_input_is_converted_as_the_program_converts():
    # Floats at the int16 values' own scale meter as those int16 do, in both
    # float types; beyond full scale clips to the int16 extremes, NaN is 0.
    ints = as_int16(music(3.0, 16000, seed=5, loudest_db=12.0))
    floats = ints.astype(np.float32) / np.float32(32768)
    floats[ints == 32767] = 1.7
    floats[ints == -32768] = -3.0
    floats[::997] = np.nan
    ints[::997] = 0
    assert (ints == 32767).sum() > 100, "the fixture should clip"
    results = []
    for samples in (ints, floats, floats.astype(np.float64)):
        with ovra_ep.Meter(16000) as meter:
            scores, rms = meter.feed(samples, rms=True)
            results.append((scores.tolist(), rms.tolist()))
    assert results[0] == results[1] == results[2]
    assert len(results[0][0]) == 3


def test_a_second_meter_is_refused_while_one_is_live(tmp_path):
    first = ovra_ep.Meter(44100)
    with pytest.raises(RuntimeError, match="a Meter is live in this process"):
        ovra_ep.Meter(48000)
    with pytest.raises(RuntimeError, match="a Meter is live"):
        ovra_ep.scan_file(tmp_path / "any.wav")
    first.close()
    first.close()
    assert first.closed
    with pytest.raises(ValueError, match="closed"):
        first.feed(np.zeros((10, 2), np.int16))
    with ovra_ep.Meter(48000) as second:  # the meter is free again
        assert second.rate == 48000
    del second
    third = ovra_ep.Meter(8000)
    del third  # collected: free again
    ovra_ep.Meter(8000).close()


@pytest.mark.parametrize("call, error, message", [
    (lambda m: ovra_ep.Meter(44000), ValueError, "44000 Hz is not one the meter supports"),
    (lambda m: m.feed(np.zeros((10, 2), np.int32)), TypeError, "dtype int32"),
    (lambda m: m.feed(np.zeros((10, 3), np.int16)), ValueError, r"shape \(10, 3\)"),
    (lambda m: m.feed(np.zeros((2, 10, 2), np.float32)), ValueError, "shape"),
    (lambda m: m.feed(np.zeros((10, 2), np.int16), device="speaker"), ValueError, "device 'speaker'"),
    (lambda m: m.feed(np.zeros((10, 2), np.int16), device="bt", volume=16), ValueError, "volume 16"),
    (lambda m: m.feed(np.zeros((10, 2), np.int16), block=0), ValueError, "block 0"),
])
def test_bad_arguments_are_refused_by_name(call, error, message):
    with ovra_ep.Meter(44100) as meter:
        with pytest.raises(error, match=message):
            call(meter)
        # the meter is unharmed: a window still closes after a second of frames
        assert meter.feed(np.full((44100, 2), 8000, np.int16)).size == 1


def test_strided_and_empty_arrays():
    frames = as_int16(music(2.0, 8000, seed=3))
    wide = np.zeros((len(frames), 4), np.int16)
    wide[:, 0], wide[:, 2] = frames[:, 0], frames[:, 1]
    with ovra_ep.Meter(8000) as meter:
        assert meter.feed(frames[:0]).size == 0
        a = meter.feed(frames, rms=True)
    with ovra_ep.Meter(8000) as meter:
        b = meter.feed(wide[:, ::2], rms=True)  # a view, not contiguous
    assert a[1].tolist() == b[1].tolist() and len(a[1]) == 2
