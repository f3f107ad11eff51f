/*
 * Folds loud seconds into one count per device and minute. add() keeps each device's open minute
 * and moves it to the ended list when a second of another minute comes; due() also closes minutes
 * the clock has passed, then hands out and clears the ended ones.
 */
#include "live/loud_minutes.h"

#include <algorithm>

namespace ovra::tool {

namespace {
// The second modulo keeps times before zero right: -1 gives -60, not 0.
StandardSeconds minute_of(StandardSeconds t) { return t - ((t % 60) + 60) % 60; }
}  // namespace

bool LoudMinutes::add(const std::string& device, const std::string& sink, StandardSeconds shown, double dba,
                      double limit_dba) {
    const StandardSeconds minute = minute_of(shown);
    const auto it = open_.find(device);
    if (it != open_.end() && it->second.minute == minute) {
        LoudMinute& m = it->second;
        ++m.seconds;
        m.loudest_dba = std::max(m.loudest_dba, dba);
        m.limit_dba = limit_dba;
        m.sink = sink;
        return false;
    }
    if (it != open_.end()) {
        ended_.push_back(it->second);
        open_.erase(it);
    }
    open_.emplace(device, LoudMinute{sink, minute, 1, dba, limit_dba});
    return true;
}

std::vector<LoudMinute> LoudMinutes::due(std::optional<StandardSeconds> now) {
    for (auto it = open_.begin(); it != open_.end();) {
        if (!now || minute_of(*now) > it->second.minute) {
            ended_.push_back(it->second);
            it = open_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<LoudMinute> out;
    for (const LoudMinute& m : ended_) {
        // A count of 1 is the second add() had told at once, so nothing is left to say.
        if (m.seconds > 1) out.push_back(m);
    }
    ended_.clear();
    std::stable_sort(out.begin(), out.end(), [](const LoudMinute& a, const LoudMinute& b) { return a.minute < b.minute; });
    return out;
}

}  // namespace ovra::tool
