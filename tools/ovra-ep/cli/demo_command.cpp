// ovra-ep demo: a generated, calibrated test signal, an hour by default.
#include <memory>
#include <string>
#include <vector>

#include "runs/file_run.h"
#include "cli/commands.h"
#include "cli/device_options.h"
#include "cli/file_run_options.h"
#include "errors.h"
#include "ovra_ep_internal.h"
#include "time/civil_time.h"
#include "sources/test_signal.h"

namespace ovra::tool {

namespace {

struct DemoArgs {
    FileRunOptions options;
    std::string signal = "pink", level = "-12dBFS", duration = "1h";
    int32_t rate = 48000;
};

int run_demo(DemoArgs& a) {
    const DeviceChoice& device = a.options.device;
    RunPlan plan;
    Input in;
    const double level = for_option("--level", [&] { return parse_level(a.level); });
    in.source = std::make_unique<TestSignal>(a.signal == "tone" ? TestSignal::Kind::Tone : TestSignal::Kind::PinkNoise,
                                             level, a.rate, device.device_code(), device.volume_step());
    plan.title = in.source->name() + ", " + device_text(device.device_code(), device.volume_step());
    plan.inputs.push_back(std::move(in));
    plan.limit = for_option("--for", [&] { return parse_duration(a.duration); });
    warn_if_volume_unused(device, false);
    return run_files(plan, a.options);
}

}  // namespace

Command add_demo_command(CLI::App& app) {
    auto args = std::make_shared<DemoArgs>();
    args->options.command = "demo";
    args->options.ends_now = true;  // the report is as of now
    auto* cmd = app.add_subcommand("demo", "Meter a generated, calibrated test signal (an hour by default)");
    add_file_run_options(*cmd, args->options);
    cmd->add_option("--signal", args->signal, "Test signal: pink noise or a 1 kHz tone")
        ->check(CLI::IsMember({"pink", "tone"}))
        ->capture_default_str();
    cmd->add_option("--level", args->level, "Signal level in dBFS RMS (0 dBFS: a full-scale sine)")
        ->capture_default_str();
    const std::vector<int32_t> rates(meter::SampleRateTable.begin(), meter::SampleRateTable.end());
    std::string rate_list;
    for (const int32_t r : rates) rate_list += (rate_list.empty() ? "" : ", ") + std::to_string(r);
    cmd->add_option("--rate", args->rate, "Sample rate")
        ->check(CLI::Validator(
            [rates, rate_list](std::string& v) {
                for (const int32_t r : rates) {
                    if (v == std::to_string(r)) return std::string();
                }
                return v + " Hz is not one the meter supports (" + rate_list + " Hz)";
            },
            "{" + rate_list + "}"))
        ->capture_default_str();
    cmd->add_option("--for", args->duration, "How long to play")->capture_default_str();
    return {cmd, [args] { return run_demo(*args); }};
}

}  // namespace ovra::tool
