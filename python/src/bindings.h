// The parts of the module, each adding its names to it.
#pragma once

#include <pybind11/pybind11.h>

namespace ovra::python {

void add_meter(pybind11::module_& m);
void add_day(pybind11::module_& m);
void add_scan(pybind11::module_& m);
void add_standard_meter(pybind11::module_& m);
void add_week(pybind11::module_& m);

}  // namespace ovra::python
