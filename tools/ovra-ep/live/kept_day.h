// Taking a day to keep, for every command that writes one (listen, meter,
// demo, history reset|pause|resume): the day's lock, or one message that
// names the process keeping it and what to do. And, for the listener that
// keeps one all day: saving it after every update, and carrying out the
// changes that `ovra-ep history` asks of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "day/day_lock.h"
#include "day/day_request.h"
#include "ovra_ep.h"
#include "session/session.h"

namespace ovra::tool {

// How a keeper is named to people: "ovra-ep listen (pid 4242)".
std::string keeper_text(const DayKeeper& keeper);

// The lock of the day at `path` for `role`, or the process that keeps it. A
// keeper that holds a day only for a moment (a `history` change, or one that
// has not written its name yet) is waited for, up to two seconds.
std::variant<DayLock, DayKeeper> take_day(const std::string& path, const std::string& role);

// The lock, or InputError: the day is kept by another process (named, with
// what to do about it).
DayLock keep_day(const std::string& path, const std::string& role);

// The message that refuses `role` the day at `path`, which `keeper` keeps.
std::string kept_message(const std::string& path, const DayKeeper& keeper, const std::string& role);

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
// no later save undoes it; then said and answered.
void carry_out(ReceivedRequest& request, Session& session, EP_History& day, DaySaver& saver, const std::string& path);

}  // namespace ovra::tool
