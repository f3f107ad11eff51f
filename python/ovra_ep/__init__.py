"""The hearing-exposure meter for Python: the library's per-second scores and
day and the standard's dose from numpy arrays, the seven-day database, and
one track's row as ``ovra-ep scan`` gives it.

- ``Meter(rate)``: ``feed(samples, device="earphone"|"bt", volume=0..15)``
  meters int16, float32 or float64 frames and returns the scores of the
  one-second windows that closed; ``take_score()`` is the accumulated score.
  One live Meter per process (the library's state is process-wide).
- ``Day``: the 2624-byte history block, byte for byte ``ovra-ep``'s history
  file: ``update(score, when)``, ``percent``, ``level``, ``energy``.
- ``StandardMeter(rate, sensitivity=None)``: the standard's A-weighted meter,
  a plain object (any number live): ``feed(samples, gain=1.0)`` returns the
  seconds that closed (fields ``dba``, ``energy``); ``laeq_dba``,
  ``dose_percent`` (of the seven-day allowance) and ``seconds`` of all fed.
  ``bt_volume_gain(step)``: a Bluetooth headset's gain at a volume step.
- ``week(path=None)``: the minutes of the seven-day database that
  ``ovra-ep listen`` keeps (start, device, seconds, energy, loudest);
  ``week_apps(path=None)``: each minute's shares by application (start,
  device, app, energy).
- ``scan_file(path, device=..., volume=..., sensitivity=...)``: a track's row,
  computed by the program's own scan code; ``find_tracks(paths)``: the
  program's walk.
- ``RATES``, ``SCORE_STEPS``, ``FULL_DOSE``: the library's rates, score steps
  and one daily dose in dose units; ``ESTIMATED_SENSITIVITY_DB``: the
  sensitivity taken for a device no one calibrated (dB SPL at 0 dBFS(A)).

``python3 -m ovra_ep.catalogue`` scans a music catalogue on a Dask cluster.
"""

from ._ovra_ep import (ESTIMATED_SENSITIVITY_DB, FULL_DOSE, RATES, SCORE_STEPS, Day, Meter, StandardMeter, bt_volume_gain, find_tracks,
                       scan_file, week, week_apps)

__all__ = ["Meter", "Day", "StandardMeter", "bt_volume_gain", "week", "week_apps", "scan_file", "find_tracks", "RATES",
           "SCORE_STEPS", "FULL_DOSE", "ESTIMATED_SENSITIVITY_DB"]
