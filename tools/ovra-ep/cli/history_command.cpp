// ovra-ep history FILE: a saved day shown (text, JSON, plot); and
// `history reset|pause|resume FILE`; the flow is runs/history_run.
#include <memory>
#include <string>

#include "runs/history_run.h"
#include "cli/commands.h"
#include "day/state_paths.h"
#include "errors.h"

namespace ovra::tool {

Command add_history_command(CLI::App& app) {
    auto args = std::make_shared<HistoryOptions>();
    auto* cmd = app.add_subcommand("history", "Show a saved day (24 hourly buckets, percentage, level), or "
                                              "reset, pause or resume it");
    cmd->add_option("FILE", args->file, std::string("History file (default: ") + kDefaultHistoryShown + ")");
    cmd->add_option("--plot", args->plot, "Draw the 24 hours into FILE.svg or FILE.png");
    cmd->add_flag("--json", args->json, "Print one JSON document instead of text");

    auto* reset_cmd = cmd->add_subcommand("reset", "Start the saved day over (a fresh day from --at, default now); "
                                                   "a damaged file is kept as FILE.damaged-<UTC time>");
    reset_cmd->add_option("FILE", args->file, "History file (also before the verb; default: the state file)");
    reset_cmd->add_option("--at", args->at,
                          "Date-time the fresh day starts at, ISO 8601 with a UTC offset, or without one for local "
                          "time (the first pass of an hour the clocks repeat; one they skip is refused)");
    auto* pause_cmd = cmd->add_subcommand("pause", "Pause updates: runs then add nothing to the day");
    pause_cmd->add_option("FILE", args->file, "History file (also before the verb; default: the state file)");
    auto* resume_cmd = cmd->add_subcommand("resume", "Resume updates");
    resume_cmd->add_option("FILE", args->file, "History file (also before the verb; default: the state file)");

    return {cmd, [=] {
                if (args->file.empty()) args->file = default_history_path("history");
                if (reset_cmd->parsed()) return change_history(DayChange::reset, *args);
                if (pause_cmd->parsed()) return change_history(DayChange::pause, *args);
                if (resume_cmd->parsed()) return change_history(DayChange::resume, *args);
                return show_history(*args);
            }};
}

}  // namespace ovra::tool
