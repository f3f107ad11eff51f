// What a host inside the project may use beyond the C interface, all in one
// place: the process's meter with its window observer, the rates, the score
// steps, the history's layout, dose scale, levels and checks. Hosts link the
// library's internal static target to use it; the shared library exports none
// of it.
#pragma once

#include "api.h"
#include "history/history.h"
#include "history/history_layout.h"
#include "history/time_step.h"
#include "meter/meter.h"
#include "meter/rate_table.h"
