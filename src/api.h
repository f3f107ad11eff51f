// The process-wide state behind the C interface: the one meter and the one
// history state that every exported call works on. Tests and hosts inside the
// project reach them here; the library's own units take their state as
// parameters and never reach these.
#pragma once

#include "history/history.h"
#include "meter/meter.h"

namespace ovra::api {

meter::MeterState& meter();
history::HistoryState& history();

// The exported score tables as the meter reads them at every window end.
meter::RiskTables risk_tables();

}  // namespace ovra::api
