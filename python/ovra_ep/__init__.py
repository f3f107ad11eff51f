"""The hearing-exposure meter for Python: the library's per-second scores and
day from numpy arrays, and one track's row as ``ovra-ep scan`` gives it.

- ``Meter(rate)``: ``feed(samples, device="earphone"|"bt", volume=0..15)``
  meters int16, float32 or float64 frames and returns the scores of the
  one-second windows that closed; ``take_score()`` is the accumulated score.
  One live Meter per process (the library's state is process-wide).
- ``Day``: the 2624-byte history block, byte for byte ``ovra-ep``'s history
  file: ``update(score, when)``, ``percent``, ``level``, ``energy``.
- ``scan_file(path, device=..., volume=...)``: a track's row, computed by the
  program's own scan code; ``find_tracks(paths)``: the program's walk.
- ``RATES``, ``SCORE_STEPS``, ``FULL_DOSE``: the library's rates, score steps
  and one daily dose in dose units.

``python3 -m ovra_ep.catalogue`` scans a music catalogue on a Dask cluster.
"""

from ._ovra_ep import FULL_DOSE, RATES, SCORE_STEPS, Day, Meter, find_tracks, scan_file

__all__ = ["Meter", "Day", "scan_file", "find_tracks", "RATES", "SCORE_STEPS", "FULL_DOSE"]
