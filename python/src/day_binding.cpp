// ovra_ep.Day: the 2624-byte history block of a day, byte for byte the
// program's history file, updated by the library's own fold and evaluation.
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

#include "bindings.h"
#include "library.h"
#include "ovra_ep.h"
#include "ovra_ep_internal.h"

namespace py = pybind11;

namespace ovra::python {

namespace {

// A block as Ovra_EP_Reset leaves it: cleared, updates enabled. Made here
// rather than by the reset, which would start a live Meter's meter over.
EP_History fresh_block() {
    EP_History block{};
    block.enable = 1;
    return block;
}

// A datetime's own fields, as the host passes the library its local time.
EP_DateTime date_time_of(const py::handle& when) {
    static const py::object datetime_type = py::module_::import("datetime").attr("datetime");
    if (!py::isinstance(when, datetime_type)) {
        throw py::type_error("when: a datetime.datetime is needed, not " +
                             py::str(py::type::of(when).attr("__name__")).cast<std::string>());
    }
    const auto field = [&](const char* name) { return static_cast<int16_t>(when.attr(name).cast<int>()); };
    return {field("year"), static_cast<int16_t>(field("month") - 1), field("day"),
            field("hour"), field("minute"),                          field("second")};
}

// The day and the library's evaluation state that goes with it (the hour
// ring's normalisation), which a process keeps for its one day: each Day
// keeps its own, so days in one process do not mix.
class Day {
public:
    Day() : block_(fresh_block()) {}

    static Day from_bytes(const py::bytes& data) {
        const std::string raw = data;
        if (raw.size() != sizeof(EP_History)) {
            throw py::value_error(std::to_string(raw.size()) + " bytes; a day's history block is exactly " +
                                  std::to_string(sizeof(EP_History)) + " bytes");
        }
        Day day;
        std::memcpy(&day.block_, raw.data(), sizeof day.block_);
        const EP_History fresh = fresh_block();
        if (std::memcmp(&day.block_, &fresh, sizeof fresh) != 0) {
            const std::string fault = host::check_block(day.block_);
            if (!fault.empty()) throw py::value_error("not a history block the library can have written: " + fault);
        }
        return day;
    }

    py::bytes to_bytes() const {
        const EP_History copy = snapshot();
        return py::bytes(reinterpret_cast<const char*>(&copy), sizeof copy);
    }

    void update(float score, const py::handle& when) {
        const EP_DateTime now = date_time_of(when);
        Library::run([&] { host::update_day(evaluation_, score, now, block_); });
    }

    int32_t percent() const { return Library::run([&] { return Ovra_EP_Percent_GetState(&block_); }); }
    int32_t level() const { return Library::run([&] { return Ovra_EP_GetState(&block_); }); }
    int64_t energy() const { return Library::run([&] { return Ovra_EP_HearingEnergyScore_GetState(&block_); }); }

    py::object last_update() const {
        const EP_DateTime t = snapshot().last_time;
        if (t.year < 1) return py::none();
        return py::module_::import("datetime").attr("datetime")(t.year, t.month + 1, t.day, t.hour, t.minute, t.second);
    }

private:
    // The block as it stands, out of another thread's update.
    EP_History snapshot() const {
        return Library::run([&] { return block_; });
    }

    EP_History block_;
    host::DayEvaluation evaluation_{};
};

}  // namespace

void add_day(py::module_& m) {
    py::class_<Day>(m, "Day", R"doc(
A day's exposure history: the library's 2624-byte block (600 six-second slots
of the current hour, 23 closed hours), byte for byte what ``ovra-ep`` keeps in
a history file.

``Day()`` is a fresh day, as ``Ovra_EP_Reset`` leaves a block: its first
update starts its clock and drops its score. ``Day.from_bytes(data)`` takes a
saved block (refused, as the program refuses the file, when it is no block the
library can have written); ``bytes(day)`` gives it back.

Updates go through the library's one process-wide state (one at a time, like
every call into it); an update that starts the day over (the first after a
reset, a gap of more than a day, a clock set back) starts the process's meter
afresh too, as on a phone.
)doc")
        .def(py::init<>())
        .def_static("from_bytes", &Day::from_bytes, py::arg("data"), "A day from its 2624-byte block.")
        .def("__bytes__", &Day::to_bytes, "The 2624-byte block.")
        .def("update", &Day::update, py::arg("score"), py::arg("when"), R"doc(
Folds ``score`` (a Meter's ``take_score()``, float32) into the day at the local
date-time ``when`` (a ``datetime.datetime``; its own fields are used, whole
seconds). The day moves in six-second steps: an update in the step of the
previous one is ignored with its score, a gap of up to a day is filled with
silence, and a longer gap or a step back starts the day over.
)doc")
        .def_property_readonly("percent", &Day::percent, "The day score in percent of one daily dose, 0..1000.")
        .def_property_readonly("level", &Day::level, "The exposure level: 0 low, 1 mid, 2 high (with hysteresis).")
        .def_property_readonly("energy", &Day::energy, "The day score in dose units (2147483647 is one daily dose).")
        .def_property_readonly("last_update", &Day::last_update,
                               "The date-time of the latest update that moved the day, or None for a fresh day.")
        .def("__repr__", [](const Day& d) {
            return "<ovra_ep.Day percent=" + std::to_string(d.percent()) + " level=" + std::to_string(d.level()) +
                   " last_update=" + py::str(d.last_update()).cast<std::string>() + ">";
        });
}

}  // namespace ovra::python
