// The day that a listener keeps all day: saved after every update, and the
// changes that `ovra-ep history` asks of it carried out. (Taking the day to
// keep is day/day_lock's.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "day/day_request.h"
#include "ovra_ep.h"
#include "session/session.h"

namespace ovra::tool {

// The listener's day, saved at `path` after every update; a failed save is
// said once and tried again at the next update.
class DaySaver {
public:
    DaySaver(const std::string& path, const EP_History& day) : path_(path), day_(day), level_(day.state) {}

    struct LevelChange {
        int32_t from, to;  // EP_LEVEL_*
    };
    // After an update: the day saved, and its change of level, if any.
    std::optional<LevelChange> updated();
    // Saves the day now; false (and said) when that fails.
    bool save();
    // The day was started over: its level is the fresh day's, no change to tell.
    void day_replaced() { level_ = day_.state; }

private:
    std::string path_;
    const EP_History& day_;
    int32_t level_;
    bool save_failed_ = false;
};

// A change that `ovra-ep history` asks of the listener keeping the day at
// `path` (as the person named it), made in `day` and saved at once, so that
// no later save undoes it; then said (a reset as from `now`, the listener's
// clock) and answered. Returns the change made.
DayChange carry_out(ReceivedRequest& request, Session& session, EP_History& day, DaySaver& saver, const std::string& path,
               StandardSeconds now);

}  // namespace ovra::tool
