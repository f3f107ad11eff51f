// ovra-ep listen: meters what the computer plays, live, all day, through its
// sound server; the flow is live/listener.
#include <memory>
#include <string>
#include <utility>

#include "cli/range_check.h"
#include "live/listener.h"
#include "cli/commands.h"
#include "day/state_paths.h"
#include "cli/device_options.h"
#include "ovra_dose/warnings.h"

namespace ovra::tool {

Command add_listen_command(CLI::App& app) {
    auto args = std::make_shared<LiveOptions>();
    auto* cmd = app.add_subcommand("listen", "Meter what this computer plays, live, all day, through its sound "
                                             "server (PulseAudio or PipeWire)");
    cmd->add_option("--sink", args->sink, "Meter this sink (default: the default sink, followed when it changes)");
    cmd->add_option("--history", args->history,
                    std::string("Keep the day in this file (default: ") + kDefaultHistoryShown + ")");
    add_device_options(*cmd, args->device, true);
    cmd->add_flag("--per-second", args->per_second,
                  "Print a line a second too: weighted level in dBFS, score, dBA (as meter --per-second)");
    cmd->add_flag("--json", args->json, "Print one JSON object a line instead of text");
    cmd->add_option("--log", args->log, "Write the library's own log lines to this file");
    cmd->add_option("--dose-db", args->dose_db,
                    "Keep the seven-day dose in this SQLite file (default: dose.sqlite beside the day)");
    cmd->add_option("--rs2", args->rs2, "Warn of a second louder than this, in dBA, 80..100 (default: 100)")
        ->check(in_range(dose::kMinRs2Dba, dose::kMaxRs2Dba, "dBA"));
    auto protect = std::make_shared<std::pair<bool, bool>>();
    auto* on = cmd->add_flag("--protect", protect->first,
                             "Lower the volume past the standard's limits: at 500% of the weekly dose and every "
                             "100% after, and for a second above --rs2; each with an Undo (default: protect in "
                             "devices.toml, else off)");
    cmd->add_flag("--no-protect", protect->second, "Only measure, whatever devices.toml says")->excludes(on);
    return {cmd, [args, protect] {
                if (protect->first || protect->second) args->protect = protect->first;
                return run_live(*args);
            }};  // the live run says an unused --volume itself
}

}  // namespace ovra::tool
