// ovra-ep meter FILE...: audio files played as a phone plays them, in order,
// once, --repeat times or looping --for a duration.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/range_check.h"
#include "runs/file_run.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/file_run_options.h"
#include "errors.h"
#include "time/civil_time.h"

namespace ovra::tool {

namespace {

struct MeterArgs {
    FileRunOptions options;
    std::vector<std::string> files;
    int repeat = 1;
    std::string duration;
};

int run_meter(MeterArgs& a) {
    if (std::count(a.files.begin(), a.files.end(), "-") > 1) {
        throw InputError("standard input ('-') can be named only once");
    }
    const DeviceChoice& device = a.options.device;
    RunPlan plan;
    for (const auto& f : a.files) {
        auto file = std::make_unique<AudioFile>(f, device.device_code(), device.volume_step());
        Input in;
        in.file = file.get();
        in.path = f;
        in.source = std::move(file);
        plan.inputs.push_back(std::move(in));
    }
    plan.repeat = a.repeat;
    plan.limit = a.duration.empty() ? 0.0 : for_option("--for", [&] { return parse_duration(a.duration); });
    plan.title = (a.files.size() == 1 ? a.files.front() : std::to_string(a.files.size()) + " files") + ", " +
                 device_text(device.device_code(), device.volume_step());
    warn_if_volume_unused(device, false);
    return run_files(plan, a.options);
}

}  // namespace

Command add_meter_command(CLI::App& app) {
    auto args = std::make_shared<MeterArgs>();
    auto* cmd = app.add_subcommand("meter", "Meter audio files (WAV, FLAC, Ogg/Vorbis, Opus, MP3, AIFF, ...)");
    cmd->add_option("FILE", args->files, "Audio files, played in order; - reads standard input")->required();
    add_file_run_options(*cmd, args->options);
    auto* repeat = cmd->add_option("--repeat", args->repeat, "Play the input this many times")
                       ->check(in_range(1, 100000, "plays", true));
    cmd->add_option("--for", args->duration, "Loop the input for this long (90s, 15m, 1h30m, 2d)")->excludes(repeat);
    return {cmd, [args] { return run_meter(*args); }};
}

}  // namespace ovra::tool
