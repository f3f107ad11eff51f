// ovra-ep status: the day as a saved history holds it, read from the file a
// listening host keeps (by default $XDG_STATE_HOME/ovra-ep/history.bin):
// percentage and level, the hour so far, and how long the listener could go on
// at the last minute's loudness before the day reaches one full dose.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "day/day.h"
#include "day/history_file.h"
#include "errors.h"
#include "output/report.h"
#include "session/civil_time.h"

namespace ovra::tool {

namespace {

struct StatusArgs {
    std::string history;
    bool json = false;
};

int run_status(const StatusArgs& a) {
    const std::string path = a.history.empty() ? default_history_path("status") : a.history;
    const auto saved = load_history(path);
    if (!saved) throw InputError(path + ": no such file (nothing has been recorded yet)");
    const EP_History& day = *saved;
    const double minute = last_minute_score(day);
    const int64_t hour = hours_oldest_first(day).back();
    if (a.json) {
        nlohmann::json j = day_json(day, minute);
        j["current_hour_units"] = hour;
        j["last_minute_score_per_second"] = minute;
        std::printf("%s\n", dump(j, 2).c_str());
        return 0;
    }
    std::printf("day as of %s: %d%% of the daily dose, level %s%s\n",
                format_local_time(from_date_time(day.last_time)).c_str(), day.percent, level_name(day.state),
                day.enable ? "" : " (updates paused)");
    std::printf("this hour so far: %.2f%% of a daily dose\n", dose_percent(static_cast<double>(hour)));
    std::printf("last minute: a score of %.4f a second; time to a full dose at it: %s\n", minute,
                time_to_full(time_to_full_dose(day, minute)).c_str());
    return 0;
}

}  // namespace

Command add_status_command(CLI::App& app) {
    auto args = std::make_shared<StatusArgs>();
    auto* cmd = app.add_subcommand("status", "The day as a saved history holds it: percentage, level, the hour so "
                                             "far, time to a full dose");
    cmd->add_option("--history", args->history, "History file (default: $XDG_STATE_HOME/ovra-ep/history.bin)");
    cmd->add_flag("--json", args->json, "Print one JSON document instead of text");
    return {cmd, [args] { return run_status(*args); }};
}

}  // namespace ovra::tool
