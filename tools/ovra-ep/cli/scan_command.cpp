// ovra-ep scan PATH...: every track of a music library on its own (a fresh
// meter, a fresh day), in parallel, one row each, sorted by path, and a total.
#include <memory>

#include "cli/range_check.h"
#include "runs/scan_run.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/sensitivity_option.h"

namespace ovra::tool {

Command add_scan_command(CLI::App& app) {
    auto args = std::make_shared<ScanOptions>();
    auto* cmd = app.add_subcommand("scan", "Meter every track of a music library on its own: one row a track");
    cmd->add_option("PATH", args->paths, "Audio files and directories (walked for audio files)")->required();
    cmd->add_option("--jobs", args->jobs, "Tracks metered at a time (default: one per core)")->check(in_range(1, 1024, "tracks at a time", true));
    add_device_options(*cmd, args->device, false);
    add_sensitivity_option(*cmd, args->sensitivity);
    auto* csv = cmd->add_flag("--csv", args->csv, "Print CSV");
    cmd->add_flag("--json", args->json, "Print one JSON document")->excludes(csv);
    return {cmd, [args] {
                warn_if_volume_unused(args->device, false);
                return run_scan(*args);
            }};
}

}  // namespace ovra::tool
