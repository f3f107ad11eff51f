// The module ovra_ep._ovra_ep: the library's meter and day, the program's
// scan, the standard's meter and week, and the library's fixed tables; the
// library's own log lines go nowhere.
#include <android/log.h>
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "ovra_ep.h"
#include "ovra_dose/level.h"
#include "ovra_ep_internal.h"

namespace py = pybind11;

namespace {
void discard(const struct __android_logger_data*, const char*) {}
}  // namespace

PYBIND11_MODULE(_ovra_ep, m) {
    m.doc() = "The hearing-exposure meter's library and the ovra-ep program's scan, for Python.";
    __android_log_set_logger(&discard);

    py::tuple rates(ovra::meter::SampleRateTable.size());
    for (std::size_t i = 0; i < ovra::meter::SampleRateTable.size(); ++i) rates[i] = ovra::meter::SampleRateTable[i];
    m.attr("RATES") = rates;
    py::tuple steps(ovra::meter::kScoreSteps);
    for (std::size_t i = 0; i < ovra::meter::kScoreSteps; ++i) steps[i] = static_cast<double>(m_Ear_risk_score[i]);
    m.attr("SCORE_STEPS") = steps;
    m.attr("FULL_DOSE") = ovra::history::kFullDose;
    m.attr("ESTIMATED_SENSITIVITY_DB") = ovra::dose::kEstimatedSensitivityDb;

    ovra::python::add_meter(m);
    ovra::python::add_day(m);
    ovra::python::add_scan(m);
    ovra::python::add_standard_meter(m);
    ovra::python::add_week(m);
}
