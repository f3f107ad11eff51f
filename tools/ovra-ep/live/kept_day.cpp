/*
 * Keeps the history file in step with the day in memory and carries out changes asked for from
 * outside. The saver refers to the caller's day, which must outlive it, and remembers the last
 * level told and whether the last save failed.
 */
#include "live/kept_day.h"

#include "day/history_file.h"
#include "errors.h"
#include "output/live_report.h"
#include "time/civil_time.h"

namespace ovra::tool {

std::optional<DaySaver::LevelChange> DaySaver::updated() {
    // Saved before the level is compared, since an update that leaves the level alone must reach
    // the file too.
    save();
    if (day_.state == level_) return std::nullopt;
    const LevelChange change{level_, day_.state};
    level_ = day_.state;
    return change;
}

bool DaySaver::save() {
    try {
        save_history(path_, day_);
        // The flag still holds the previous result here, so recovery is said once.
        if (save_failed_) say("the history is saved again to " + path_);
        save_failed_ = false;
    } catch (const InputError& e) {
        if (!save_failed_) say(std::string(e.what()) + "; trying again at the next update");
        save_failed_ = true;
    }
    return !save_failed_;
}

DayChange carry_out(ReceivedRequest& request, Session& session, EP_History& day, DaySaver& saver, const std::string& path,
               StandardSeconds now) {
    std::string done;
    switch (request.change()) {
        case DayChange::pause:
            Ovra_EP_SetPar(&day, 0);
            done = "updates paused";
            break;
        case DayChange::resume:
            Ovra_EP_SetPar(&day, 1);
            done = "updates resumed";
            break;
        case DayChange::reset:
            session.start_day_over();
            // Follows the reset, so that the next update does not report the fresh level as a
            // change.
            saver.day_replaced();
            done = "a fresh day from " + format_local_time(now);
            break;
    }
    if (!saver.save()) done += " (not saved yet: the history cannot be written; tried again at the next update)";
    say(path + ": " + done + ", as `ovra-ep history " + change_name(request.change()) + "` (pid " +
        std::to_string(request.sender()) + ") asked");
    request.answer(done);
    return request.change();
}

}  // namespace ovra::tool
