# ovra_ep.scan_file and find_tracks against `ovra-ep scan --json` on a library
# of mixed formats, broken files included: the same tracks in the same order,
# and each row equal to the program's, field for field, one track after the
# other in this one process.
import pytest

import ovra_ep
from conftest import tool_json


@pytest.mark.parametrize("device, volume, sensitivity", [("earphone", 15, None), ("bt", 13, 97.5)])
def test_rows_are_the_programs(library, device, volume, sensitivity):
    given = [] if sensitivity is None else ["--sensitivity", sensitivity]
    doc = tool_json("scan", library, "--json", "--device", device, "--volume", volume, *given, check=False)
    at = doc["sensitivity"]
    expected = [dict(row, sensitivity_db=at["db_spl_at_0_dbfs"], calibrated=at["calibrated"]) for row in doc["tracks"]]
    found = ovra_ep.find_tracks([library])
    assert [path for path, _ in found] == [row["path"] for row in expected]
    assert len(found) == 31 and all(error is None for _, error in found)
    rows = [ovra_ep.scan_file(path, device=device, volume=volume, sensitivity=sensitivity) for path, _ in found]
    assert rows == expected
    assert (rows[0]["sensitivity_db"], rows[0]["calibrated"]) == ((110.0, False) if sensitivity is None else
                                                                  (sensitivity, True))
    failed = [row["path"].rsplit("/", 1)[1] for row in rows if row["error"]]
    assert failed == ["28 not audio.wav", "29 44000 Hz.wav", "30 three channels.wav"]
    assert rows[-1]["note"] == "ends before the end its header gives" and rows[-1]["duration_s"] == 3.0


def test_a_path_that_cannot_be_read(library):
    found = ovra_ep.find_tracks([library / "a/01 wav16.wav", library / "missing"])
    assert found == [(str(library / "a/01 wav16.wav"), None),
                     (str(library / "missing"), "cannot be read (No such file or directory)")]
    row = ovra_ep.scan_file(library / "missing")
    assert row["error"].startswith("cannot be read (No such file") and row["duration_s"] == 0


@pytest.mark.parametrize("kwargs, message", [
    ({"device": "hdmi"}, "device 'hdmi'"),
    ({"device": "bt", "volume": -1}, "volume -1"),
    ({"sensitivity": 161}, "sensitivity 161.0: a device's sensitivity is 40.0 to 160.0 dB SPL"),
])
def test_bad_arguments(library, kwargs, message):
    with pytest.raises(ValueError, match=message):
        ovra_ep.scan_file(library / "a/06.flac", **kwargs)
