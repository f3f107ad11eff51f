// The flows of `ovra-ep history`: a saved day shown (text, JSON, plot), and a
// day paused, resumed or started over. On a day that a listener keeps, the
// change is asked of the listener, which makes it and answers; on a day that
// nobody keeps, it is made here under the day's lock, saved atomically.
#pragma once

#include <string>

#include "day/day_request.h"

namespace ovra::tool {

struct HistoryOptions {
    std::string file, plot;
    std::string at;  // reset: the fresh day's start, ISO 8601; empty: now
    bool json = false;
};

int show_history(const HistoryOptions& options);

// Exit status 0 once the change is made; bad input, or a day kept by a
// process that is not a listener, throws InputError.
int change_history(DayChange change, const HistoryOptions& options);

}  // namespace ovra::tool
