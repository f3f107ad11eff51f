// ovra_ep.scan_file and ovra_ep.find_tracks: one track metered by the
// program's own scan (`ovra-ep scan`), its row as a dict with the fields of
// `ovra-ep scan --json`, and the program's walk of a music library.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "bindings.h"
#include "library.h"
#include "ovra_ep.h"
#include "ovra_ep_internal.h"
#include "output/report.h"
#include "output/scan_report.h"
#include "scan/track_scan.h"
#include "sources/music_library.h"

namespace py = pybind11;

namespace ovra::python {

namespace {

// A path as Python spells it: the file system's bytes, undecodable ones
// escaped (os.fsdecode), so it names the same file.
py::str path_text(const std::string& path) {
    PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// A message as the program's JSON carries it: UTF-8, anything else replaced.
py::object text_or_none(const std::string& s) {
    if (s.empty()) return py::none();
    PyObject* t = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (t == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(t);
}

// The one place a scan's row becomes a dict: the program's own JSON of the
// row (`ovra-ep scan --json`'s track), field for field, and the sensitivity
// it was metered at as `scan --csv` gives it on every row.
py::dict row_of(const tool::TrackResult& r, const dose::Sensitivity& sensitivity) {
    const py::object loads = py::module_::import("json").attr("loads");
    py::dict row = loads(tool::dump(tool::track_json(r), -1)).cast<py::dict>();
    row["sensitivity_db"] = sensitivity.db_spl;
    row["calibrated"] = sensitivity.calibrated;
    return row;
}

py::dict scan_file(const std::filesystem::path& path, const std::string& device, int32_t volume,
                   const std::optional<double>& sensitivity_db) {
    const int32_t code = device_code(device);
    checked_volume(volume);
    const dose::Sensitivity sensitivity = sensitivity_of(sensitivity_db);
    const tool::TrackResult r = Library::run([&] {
        if (Library::meter_live()) throw std::runtime_error(Library::busy_message());
        // Every track on the library as a fresh process has it, as each of
        // `ovra-ep scan`'s workers does.
        host::start_afresh();
        return tool::meter_track(path.string(), code, volume, sensitivity);
    });
    return row_of(r, sensitivity);
}

py::list find_tracks(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(p.string());
    const auto found = Library::run([&] { return tool::find_tracks(names); });
    py::list out;
    for (const tool::FoundTrack& t : found) out.append(py::make_tuple(path_text(t.path), text_or_none(t.error)));
    return out;
}

}  // namespace

void add_scan(py::module_& m) {
    m.def("scan_file", &scan_file, py::arg("path"), py::arg("device") = "earphone", py::arg("volume") = 15,
          py::arg("sensitivity") = py::none(), R"doc(
Meters one track as ``ovra-ep scan`` does (one play on a fresh meter and a
fresh day, by the program's own code) and returns its row: a dict with the
fields of a track of ``ovra-ep scan --json`` and the two of ``scan --csv``
that say the sensitivity:

- ``path``: the file as given (undecodable bytes replaced; see ``path_bytes``)
- ``error``, ``note``: None, or why it was not metered / what to know about it
- ``duration_s``, ``rate``, ``channels``: the audio metered
- ``accumulated_score``: the sum of its per-second scores
- ``dose_units``, ``dose_percent``: what one play adds to a fresh day, in
  dose units (``FULL_DOSE`` is a day's dose) and in percent of a daily dose
- ``plays_to_full_dose``: plays to one daily dose (None when a play adds none)
- ``max_score``: its highest per-second score
- ``laeq_dba``: the standard's A-weighted level of one play in dBA (None for
  silence)
- ``standard_dose_percent``: one play's share of the seven-day allowance
- ``path_bytes``: the path's bytes in hex, exactly
- ``score_distribution``: ``[{"score": s, "seconds": n}, ...]``, the seconds
  on each of ``SCORE_STEPS``
- ``sensitivity_db``, ``calibrated``: the sensitivity the standard's figures
  are at (dB SPL at 0 dBFS(A)) and whether it was given or is the estimate

``device``: ``"earphone"`` or ``"bt"`` (a Bluetooth headset at volume step
``volume``, 0..15). ``sensitivity``: the device's dB SPL at 0 dBFS(A), as
``--sensitivity`` takes it (40 to 160), or None for the estimate (110).

A file that cannot be decoded or has an unsupported rate gives its row with
the error; nothing is raised for it. Runs in this process, with the GIL
released; refused (RuntimeError) while a Meter is live.
)doc");
    m.def("find_tracks", &find_tracks, py::arg("paths"), R"doc(
The tracks under ``paths`` as ``ovra-ep scan`` finds them: files named as
they are, directories walked recursively for audio files by their ending,
symlinks followed, each directory once; sorted by path. A list of
``(path, error)``, error None or why the path could not be read.
)doc");
}

}  // namespace ovra::python
