# What the Python package's tests share: the ovra-ep program built beside the
# module (its output is the expected value), and audio made here: a track whose
# level climbs through every score step, and a small library of mixed formats.
import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf


def tool_path():
    path = os.environ.get("OVRA_EP_TOOL")
    if not path:
        pytest.fail("OVRA_EP_TOOL names the ovra-ep binary (CTest sets it)")
    return path


def run_tool(*args, check=True):
    """Runs ovra-ep; returns its completed process (stdout and stderr as text)."""
    done = subprocess.run([tool_path(), *map(str, args)], capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"ovra-ep {' '.join(map(str, args))} exited {done.returncode}: {done.stderr}")
    return done


def tool_json(*args, check=True):
    return json.loads(run_tool(*args, check=check).stdout)


def music(seconds, rate, seed, loudest_db=6.0, channels=2):
    """Float64 frames at +-1.0 full scale: two tones and noise, at a level
    that steps each second from -45 dBFS up to `loudest_db` (beyond 0 dB it
    clips when converted), so the seconds fall on many score steps."""
    rng = np.random.default_rng(seed)
    n = int(round(seconds * rate))
    t = np.arange(n) / rate
    f1, f2 = 900.0 + 97.0 * (seed % 23), 2500.0 + 131.0 * (seed % 17)
    whole = int(np.ceil(seconds))
    levels = 10.0 ** (np.linspace(-45.0, loudest_db, whole) / 20.0)
    gain = np.repeat(levels, rate)[:n]
    tone = 0.6 * np.sin(2 * np.pi * f1 * t) + 0.3 * np.sin(2 * np.pi * f2 * t + seed)
    frames = gain[:, None] * (tone[:, None] + 0.25 * rng.standard_normal((n, 2)))
    frames[:, 1] *= 0.8  # the channels differ
    return frames if channels == 2 else frames[:, :1]


def as_int16(frames):
    return np.clip(np.round(frames * 32768.0), -32768, 32767).astype(np.int16)


# A library of mixed formats: (relative path, seconds, rate, channels, soundfile
# format, subtype). 16-bit files are written from int16 samples; float files
# keep what lies beyond full scale.
LIBRARY = [
    ("a/01 wav16.wav", 4.5, 44100, 2, "WAV", "PCM_16"),
    ("a/02 wav16 mono.wav", 3.2, 48000, 1, "WAV", "PCM_16"),
    ("a/03 float.wav", 5.0, 44100, 2, "WAV", "FLOAT"),
    ("a/04 double.wav", 2.7, 32000, 2, "WAV", "DOUBLE"),
    ("a/05 wav24.wav", 3.0, 96000, 2, "WAV", "PCM_24"),
    ("a/06.flac", 6.1, 44100, 2, "FLAC", "PCM_16"),
    ("a/07 24bit.flac", 4.0, 88200, 2, "FLAC", "PCM_24"),
    ("a/08 mono.flac", 3.3, 22050, 1, "FLAC", "PCM_16"),
    ("a/09.ogg", 5.5, 44100, 2, "OGG", "VORBIS"),
    ("a/10 mono.ogg", 4.2, 16000, 1, "OGG", "VORBIS"),
    ("a/11.aiff", 3.8, 48000, 2, "AIFF", "PCM_16"),
    ("a/12 8k.wav", 7.0, 8000, 2, "WAV", "PCM_16"),
    ("a/13 11k.wav", 3.1, 11025, 1, "WAV", "PCM_16"),
    ("a/14 12k.flac", 2.5, 12000, 2, "FLAC", "PCM_16"),
    ("a/15 24k.ogg", 3.6, 24000, 2, "OGG", "VORBIS"),
    ("b/16 64k.wav", 2.2, 64000, 2, "WAV", "FLOAT"),
    ("b/17.FLAC", 4.4, 48000, 2, "FLAC", "PCM_16"),
    ("b/18 quiet.wav", 3.0, 44100, 2, "WAV", "PCM_16"),
    ("b/19.wav", 6.6, 44100, 2, "WAV", "PCM_16"),
    ("b/20.flac", 5.2, 48000, 1, "FLAC", "PCM_24"),
    ("b/21.ogg", 2.9, 48000, 2, "OGG", "VORBIS"),
    ("b/c/22.wav", 3.4, 22050, 2, "WAV", "PCM_16"),
    ("b/c/23.flac", 4.8, 32000, 2, "FLAC", "PCM_16"),
    ("b/c/24.aif", 2.6, 44100, 1, "AIFF", "PCM_16"),
    ("b/c/25.wav", 5.9, 16000, 2, "WAV", "FLOAT"),
    ("b/c/26 long name, with comma.flac", 3.7, 44100, 2, "FLAC", "PCM_16"),
    ("b/c/27.ogg", 4.1, 32000, 1, "OGG", "VORBIS"),
]


def write_track(path, seconds, rate, channels, fmt, subtype, seed):
    path.parent.mkdir(parents=True, exist_ok=True)
    frames = music(seconds, rate, seed, loudest_db=-20.0 if "quiet" in path.name else 6.0, channels=channels)
    if subtype == "PCM_16":
        sf.write(path, as_int16(frames), rate, format=fmt, subtype=subtype)
    else:
        if subtype in ("PCM_24", "VORBIS"):
            frames = np.clip(frames, -1.0, 1.0 - 2.0 ** -23)
        sf.write(path, frames, rate, format=fmt, subtype=subtype)


def make_library(root):
    """Writes the mixed library under `root` (31 tracks found, three of them
    broken, one cut short) and a few things a walk must handle: a directory reached twice
    through a symlink, and a file that is not audio. Returns `root`."""
    root = Path(root)
    for seed, (rel, seconds, rate, channels, fmt, subtype) in enumerate(LIBRARY):
        write_track(root / rel, seconds, rate, channels, fmt, subtype, seed)
    (root / "b/c/28 not audio.wav").write_bytes(b"this is no sound file\n" * 40)  # a broken track
    sf.write(root / "b/c/29 44000 Hz.wav", as_int16(music(2.0, 44000, 29)), 44000, subtype="PCM_16")
    sf.write(root / "b/c/30 three channels.wav", np.zeros((8000, 3), dtype=np.int16), 16000, subtype="PCM_16")
    cut = root / "b/c/31 cut short.wav"  # metered as far as it goes, with a note
    sf.write(cut, as_int16(music(4.0, 44100, 31)), 44100, subtype="PCM_16")
    cut.write_bytes(cut.read_bytes()[:-44100 * 4])
    (root / "a/cover.jpg").write_bytes(b"\xff\xd8\xff")  # not an audio name: not a track
    (root / "b/again").symlink_to("../a", target_is_directory=True)  # a is walked once
    return root


@pytest.fixture(scope="session")
def library(tmp_path_factory):
    return make_library(tmp_path_factory.mktemp("library"))
