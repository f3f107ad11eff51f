// ovra-ep status [--week [--plot FILE]] [--apps]: the saved day and the standard's week; the flow
// is runs/status_run.
#include <memory>
#include <string>

#include "cli/commands.h"
#include "day/state_paths.h"
#include "runs/status_run.h"

namespace ovra::tool {

Command add_status_command(CLI::App& app) {
    auto args = std::make_shared<StatusOptions>();
    auto* cmd = app.add_subcommand("status", "The day as a saved history holds it: percentage, level, the hour so "
                                             "far, time to a full dose");
    cmd->add_option("--history", args->history, std::string("History file (default: ") + kDefaultHistoryShown + ")");
    cmd->add_option("--dose-db", args->dose_db,
                    "The standard's seven-day database, read only (default: dose.sqlite beside the day)");
    auto* week = cmd->add_flag("--week", args->week, "The standard's week alone: each of the last seven days and their sum");
    cmd->add_option("--plot", args->plot,
                    "With --week: draw the seven days into FILE.svg or FILE.png, each day's dose by device against "
                    "the allowance, its loudest minute marked")
        ->needs(week);
    cmd->add_flag("--apps", args->apps,
                  "The standard's week alone, by application: each one's part of the last 24 hours and of the seven "
                  "days, and its loudest minute");
    cmd->add_flag("--json", args->json, "Print one JSON document instead of text");
    return {cmd, [args] { return run_status(*args); }};
}

}  // namespace ovra::tool
