// ovra_ep.week and ovra_ep.week_apps: the minutes of the standard's seven-day
// database, and their shares by application, as numpy structured arrays, read
// by the reader `ovra-ep status` uses, from the file `status` reads when none
// is named.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "errors.h"
#include "day/state_paths.h"
#include "ovra_dose/dose_store.h"

namespace py = pybind11;

namespace ovra::python {

namespace {

// The database named, or the default one; FileNotFoundError when it is not there.
std::string database_path(const std::optional<std::filesystem::path>& given) {
    std::string path;
    try {
        path = given ? given->string() : tool::default_dose_path("ovra_ep.week");
    } catch (const tool::InputError& e) {
        throw py::value_error(e.what());
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        const py::object error = py::module_::import("builtins").attr("FileNotFoundError");
        PyErr_SetObject(error.ptr(), py::make_tuple(ENOENT, "no dose database there (ovra-ep listen keeps it)",
                                                    py::str(path)).ptr());
        throw py::error_already_set();
    }
    return path;
}

// What `read` takes from the database at `path`, with the interpreter free
// for other threads meanwhile; a file that is no dose database as ValueError.
template <class Read>
auto read_rows(const std::string& path, Read read) {
    decltype(read(std::declval<const dose::DoseReader&>())) rows;
    try {
        const py::gil_scoped_release others_run;
        const dose::DoseReader reader(path);
        rows = read(reader);
    } catch (const dose::StoreError& e) {
        throw py::value_error(e.what());
    }
    return rows;
}

// The width of a numpy unicode field that holds each of `texts`.
template <class Rows, class Text>
std::string unicode_field(const Rows& rows, Text text) {
    std::size_t widest = 1;
    for (const auto& r : rows) widest = std::max(widest, py::len(py::str(text(r))));
    return "<U" + std::to_string(widest);
}

py::array week(const std::optional<std::filesystem::path>& given) {
    const auto rows = read_rows(database_path(given), [](const dose::DoseReader& r) {
        return r.minutes(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    });
    const py::module_ np = py::module_::import("numpy");
    py::list fields;
    fields.append(py::make_tuple("start", "<i8"));
    fields.append(py::make_tuple("device", unicode_field(rows, [](const auto& r) { return r.device; })));
    fields.append(py::make_tuple("seconds", "<i4"));
    fields.append(py::make_tuple("energy", "<f8"));
    fields.append(py::make_tuple("loudest", "<f8"));
    py::list records;
    for (const dose::MinuteRow& r : rows) {
        records.append(py::make_tuple(r.start, r.device, r.seconds, r.energy_pa2s, r.loudest_dba));
    }
    return np.attr("array")(records, py::arg("dtype") = np.attr("dtype")(fields));
}

py::array week_apps(const std::optional<std::filesystem::path>& given) {
    const auto rows = read_rows(database_path(given), [](const dose::DoseReader& r) {
        return r.app_minutes(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    });
    const py::module_ np = py::module_::import("numpy");
    py::list fields;
    fields.append(py::make_tuple("start", "<i8"));
    fields.append(py::make_tuple("device", unicode_field(rows, [](const auto& r) { return r.device; })));
    fields.append(py::make_tuple("app", unicode_field(rows, [](const auto& r) { return r.app; })));
    fields.append(py::make_tuple("energy", "<f8"));
    py::list records;
    for (const dose::AppMinuteRow& r : rows) records.append(py::make_tuple(r.start, r.device, r.app, r.energy_pa2s));
    return np.attr("array")(records, py::arg("dtype") = np.attr("dtype")(fields));
}

}  // namespace

void add_week(py::module_& m) {
    m.def("week", &week, py::arg("path") = py::none(), R"doc(
The minutes of the standard's seven-day dose database that ``ovra-ep listen``
keeps: a numpy structured array, one element a minute that had sound on a
device, by start then device, with the fields

- ``start``: Unix time of the minute's first second (int64, a multiple of 60)
- ``device``: the sink it played on (str)
- ``seconds``: seconds of sound in it, 1..60 (int32)
- ``energy``: their sound energy at the ear in Pa^2 s (float64; 100 % of the
  allowance is 1.6 Pa^2 h, 5760 Pa^2 s)
- ``loudest``: the loudest of its seconds in dBA (float64)

``path``: the database, or None for the one ``ovra-ep status`` reads by
default ($XDG_STATE_HOME/ovra-ep/dose.sqlite, or
~/.local/state/ovra-ep/dose.sqlite). Read as ``status`` reads it, writing
nothing: safe while a listener writes, which adds each minute whole when it
ends (the minute it has open is not there yet). FileNotFoundError when there
is no database; ValueError when the file is not one.
)doc");
    m.def("week_apps", &week_apps, py::arg("path") = py::none(), R"doc(
Each minute's shares by application in the same database: a numpy structured
array, one element a minute, device and application, by start, device then
application, with the fields

- ``start``, ``device``: the minute's, as in ``week()``
- ``app``: the application (``application.name``, else
  ``application.process.binary``, else ``unknown``; a minute from a database
  before the shares were kept is ``unknown``'s whole)
- ``energy``: its part of the minute's energy in Pa^2 s (float64); a minute's
  parts add up to its energy in ``week()``

``path``, the errors and the reading as for ``week()``.
)doc");
}

}  // namespace ovra::python
