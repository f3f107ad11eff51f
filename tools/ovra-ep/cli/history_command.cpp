// ovra-ep history FILE: a saved day shown (text, JSON, plot); and
// `history reset|pause|resume FILE`, each saved atomically like every save.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "day/history_file.h"
#include "errors.h"
#include "output/plot.h"
#include "output/report.h"
#include "session/civil_time.h"
#include "session/library_log.h"

namespace ovra::tool {

namespace {

struct HistoryArgs {
    std::string file, plot, at;
    bool json = false;
};

EP_History load_existing(const std::string& path) {
    const auto day = load_history(path);
    if (!day) throw InputError(path + ": no such file");
    return *day;
}

int show(const HistoryArgs& a) {
    if (!a.plot.empty()) check_plot_path(a.plot);
    const EP_History day = load_existing(a.file);
    if (!a.plot.empty()) plot_history(a.plot, day);
    if (a.json) {
        std::printf("%s\n", dump(history_json(day), 2).c_str());
    } else {
        print_history(stdout, day);
    }
    return 0;
}

// A fresh day whose clock starts at `at`, as a host's first update after a reset.
int reset(const HistoryArgs& a) {
    check_history_writable(a.file);
    load_history(a.file);  // throws for a file that is not a history: it is not ours to replace
    const StandardSeconds at =
        a.at.empty() ? standard_now() : for_option("--at", [&] { return parse_local_time(a.at); });
    const LibraryLog quiet;
    EP_History day{};
    Ovra_EP_Reset(&day);
    const EP_DateTime when = to_date_time(at);
    Ovra_EP_Hearing_History_update(0.0f, &when, &day);
    save_history(a.file, day);
    std::printf("%s: a fresh day from %s\n", a.file.c_str(), format_local_time(at).c_str());
    return 0;
}

int set_updates(const HistoryArgs& a, int32_t enable) {
    check_history_writable(a.file);
    EP_History day = load_existing(a.file);
    const LibraryLog quiet;
    Ovra_EP_SetPar(&day, enable);
    save_history(a.file, day);
    std::printf("%s: updates %s\n", a.file.c_str(), enable ? "resumed" : "paused");
    return 0;
}

}  // namespace

Command add_history_command(CLI::App& app) {
    auto args = std::make_shared<HistoryArgs>();
    auto* cmd = app.add_subcommand("history", "Show a saved day (24 hourly buckets, percentage, level), or "
                                              "reset, pause or resume it");
    cmd->add_option("FILE", args->file, "History file (default: $XDG_STATE_HOME/ovra-ep/history.bin)");
    cmd->add_option("--plot", args->plot, "Draw the 24 hours into FILE.svg or FILE.png");
    cmd->add_flag("--json", args->json, "Print one JSON document instead of text");

    auto* reset_cmd = cmd->add_subcommand("reset", "Start the saved day over (a fresh day from --at, default now)");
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
                if (reset_cmd->parsed()) return reset(*args);
                if (pause_cmd->parsed()) return set_updates(*args, 0);
                if (resume_cmd->parsed()) return set_updates(*args, 1);
                return show(*args);
            }};
}

}  // namespace ovra::tool
