// ovra-ep meter FILE...: audio files played as a phone plays them, in order,
// once, --repeat times or looping --for a duration.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/run.h"
#include "errors.h"
#include "session/civil_time.h"

namespace ovra::tool {

namespace {

struct MeterArgs {
    RunOptions options;
    std::vector<std::string> files;
    int repeat = 1;
    std::string duration;
};

int run_meter(MeterArgs& a) {
    RunPlan plan;
    if (std::count(a.files.begin(), a.files.end(), "-") > 1) {
        throw InputError("standard input ('-') can be named only once");
    }
    for (const auto& f : a.files) {
        auto file = std::make_unique<AudioFile>(f, a.options.device_code(), a.options.volume);
        Input in;
        in.file = file.get();
        in.path = f;
        in.source = std::move(file);
        plan.inputs.push_back(std::move(in));
    }
    plan.repeat = a.repeat;
    plan.limit = a.duration.empty() ? 0.0 : parse_duration(a.duration);
    plan.title = (a.files.size() == 1 ? a.files.front() : std::to_string(a.files.size()) + " files") + ", " +
                 a.options.device_text();
    return run(plan, a.options);
}

}  // namespace

Command add_meter_command(CLI::App& app) {
    auto args = std::make_shared<MeterArgs>();
    auto* cmd = app.add_subcommand("meter", "Meter audio files (WAV, FLAC, Ogg/Vorbis, Opus, MP3, AIFF, ...)");
    cmd->add_option("FILE", args->files, "Audio files, played in order; - reads standard input")->required();
    add_run_options(*cmd, args->options);
    auto* repeat = cmd->add_option("--repeat", args->repeat, "Play the input this many times")
                       ->check(CLI::Range(1, 100000));
    cmd->add_option("--for", args->duration, "Loop the input for this long (90s, 15m, 1h30m, 2d)")->excludes(repeat);
    return {cmd, [args] { return run_meter(*args); }};
}

}  // namespace ovra::tool
