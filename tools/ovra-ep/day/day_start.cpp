#include "day/day_start.h"

#include "day/day.h"
#include "day/history_file.h"
#include "ovra_ep.h"

namespace ovra::tool {

OpenDay read_day(DayLock lock, const std::string& path, bool damaged_starts_fresh) {
    OpenDay day{std::move(lock), std::nullopt, {}};
    try {
        day.saved = load_history(path);
    } catch (const DamagedHistory& e) {
        if (!damaged_starts_fresh) throw;
        day.damaged = e.fault;
    }
    return day;
}

OpenDay open_day(const std::string& path, const std::string& role, bool damaged_starts_fresh) {
    check_history_writable(path);
    return read_day(keep_day(path, role), path, damaged_starts_fresh);
}

std::optional<std::string> keep_damaged_day(OpenDay& day) {
    if (day.damaged.empty()) return std::nullopt;
    return keep_damaged(day.lock.target());
}

DayStart day_start(const std::optional<EP_History>& saved, StandardSeconds start, bool fresh_asked) {
    DayStart s;
    if (!saved) return s;
    s.paused = saved->enable == 0;
    s.over = !fresh_asked && day_is_over(from_date_time(saved->last_time), start);
    s.fresh = fresh_asked || s.over;
    return s;
}

void carry_pause(const DayStart& start, EP_History& day) {
    if (start.over && start.paused) Ovra_EP_SetPar(&day, 0);
}

std::string day_over_words(const std::string& path, const EP_History& saved, std::optional<StandardSeconds> start) {
    std::string words = "the day in " + path + " is over: its last update, " +
                        format_local_time(from_date_time(saved.last_time)) + ", is 24 hours or more ";
    words += start ? "before the run's start, " + format_local_time(*start) : std::string("ago");
    words += "; a new day starts";
    if (saved.enable == 0) words += ", its updates paused as the old day's were (ovra-ep history resume " + path + ")";
    return words;
}

}  // namespace ovra::tool
