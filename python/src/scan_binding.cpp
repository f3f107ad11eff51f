// ovra_ep.scan_file and ovra_ep.find_tracks: one track metered by the
// program's own scan (`ovra-ep scan`), its row as a dict with the fields of
// `ovra-ep scan --json`, and the program's walk of a music library.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "bindings.h"
#include "library.h"
#include "ovra_ep.h"
#include "ovra_ep_internal.h"
#include "api.h"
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
// row (`ovra-ep scan --json`'s track), field for field.
py::dict row_of(const tool::TrackResult& r) {
    const py::object loads = py::module_::import("json").attr("loads");
    return loads(tool::dump(tool::track_json(r), -1)).cast<py::dict>();
}

py::dict scan_file(const std::filesystem::path& path, const std::string& device, int32_t volume) {
    const int32_t code = device_code(device);
    checked_volume(volume);
    const tool::TrackResult r = Library::run([&] {
        if (Library::meter_live()) throw std::runtime_error(Library::busy_message());
        // Every track on the library as a fresh process has it, as each of
        // `ovra-ep scan`'s workers does.
        api::meter() = meter::MeterState{};
        api::history() = history::HistoryState{};
        return tool::meter_track(path.string(), code, volume, dose::Sensitivity::estimated());
    });
    return row_of(r);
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
    m.def("scan_file", &scan_file, py::arg("path"), py::arg("device") = "earphone", py::arg("volume") = 15, R"doc(
Meters one track as ``ovra-ep scan`` does (one play on a fresh meter and a
fresh day, by the program's own code) and returns its row, a dict with the
fields of a track of ``ovra-ep scan --json``: ``path``, ``error`` and ``note``
(None or a message), ``duration_s``, ``rate``, ``channels``,
``accumulated_score``, ``dose_units``, ``dose_percent``,
``plays_to_full_dose`` (None when no play adds a dose), ``max_score`` and
``score_distribution`` (seconds on each score step).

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
