// The loud seconds as a person reads them: every second above RS2 is an
// event, but the text folds them, one device's minute at a time: its first
// loud second is told at once, the rest of that minute are counted and told
// as one line (how many, the loudest) when the minute has ended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "time/civil_time.h"

namespace ovra::tool {

// One device's minute of loud seconds after its first one.
struct LoudMinute {
    std::string sink;
    StandardSeconds minute = 0;  // its first second, a multiple of 60
    int32_t seconds = 0;         // the loud seconds in it, the first one told included
    double loudest_dba = 0;
    double limit_dba = 0;
};

class LoudMinutes {
public:
    // A loud second on `device` (played by `sink`) shown at `shown`: whether it
    // is its device's first in that minute, to be told at once. A second of a
    // later minute ends the device's minute before, which is then due.
    bool add(const std::string& device, const std::string& sink, StandardSeconds shown, double dba, double limit_dba);
    // The minutes that have ended by `now` (all of them when none is given)
    // with more than their first loud second, each once, in the order of
    // their minutes; the rest are kept.
    std::vector<LoudMinute> due(std::optional<StandardSeconds> now);

private:
    std::map<std::string, LoudMinute, std::less<>> open_;  // by device
    std::vector<LoudMinute> ended_;
};

}  // namespace ovra::tool
