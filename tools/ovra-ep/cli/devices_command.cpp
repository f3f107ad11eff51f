// ovra-ep devices [set SINK ...]: the sinks and what each is metered as, and
// what a person says of one; the flow is runs/devices_run.
#include <cstdio>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "cli/range_check.h"
#include "runs/devices_run.h"
#include "cli/commands.h"
#include "ovra_dose/device_settings.h"

namespace ovra::tool {

namespace {

constexpr std::string_view kNone = "none";  // takes a setting away

// A number between `low` and `high` in `unit`, or "none"; worded as every
// other ranged option ("--limit: 69 is outside 70 to 100 dBA, or none").
CLI::Validator number_or_none(double low, double high, const std::string& unit, bool whole) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            if (text == kNone) return {};
            const std::string wrong = range_error(text, low, high, unit, whole);
            return wrong.empty() ? wrong : wrong + ", or none";
        },
        whole ? "INT|none" : "NUMBER|none");
}

std::vector<std::string> kind_names() {
    std::vector<std::string> names;
    for (const auto& k : dose::kSinkKindNames) names.emplace_back(k.name);
    return names;
}

}  // namespace

Command add_devices_command(CLI::App& app) {
    auto list = std::make_shared<DevicesOptions>();
    auto set = std::make_shared<DeviceSetOptions>();
    auto* cmd = app.add_subcommand("devices", "List the sound server's sinks: what each is metered as (ear, bt, "
                                              "speaker: no dose), what says so, whether it is calibrated");
    cmd->add_flag("--json", list->json, "Print the list as JSON");
    auto* set_cmd = cmd->add_subcommand("set", "Say what a sink is, in $XDG_CONFIG_HOME/ovra-ep/devices.toml "
                                               "(a Bluetooth sink also under its address)");
    set_cmd->add_option("SINK", set->sink, "The sink's name (ovra-ep devices lists them), or a Bluetooth address")
        ->required();
    set_cmd->add_option_function<std::string>("--kind", [set](const std::string& v) { set->kind = v; },
                                              "ear, speaker (no dose) or bt (a Bluetooth headset)")
        ->check(CLI::IsMember(kind_names()));
    // Each number may be "none", which takes the setting away. The values
    // were checked by their validators before these run.
    set_cmd->add_option_function<std::string>(
               "--sensitivity",
               [set](const std::string& v) {
                   if (v == kNone) {
                       set->unset.push_back(dose::Setting::sensitivity);
                   } else {
                       set->sensitivity_db = std::stod(v);
                   }
               },
               "dB SPL at the ear for 0 dBFS(A), a full-scale 1 kHz sine; none: uncalibrated again")
        ->check(number_or_none(dose::kMinSensitivityDb, dose::kMaxSensitivityDb, "dB SPL", false));
    set_cmd->add_option_function<std::string>(
               "--max-volume",
               [set](const std::string& v) {
                   if (v == kNone) {
                       set->unset.push_back(dose::Setting::max_volume);
                   } else {
                       set->max_volume_percent = static_cast<int32_t>(std::stod(v));
                   }
               },
               "A cap on the sink's volume, in percent, that listen holds whatever sets it; none: no cap")
        ->check(number_or_none(dose::kMinMaxVolume, dose::kMaxMaxVolume, "%", true));
    set_cmd->add_option_function<std::string>(
               "--limit",
               [set](const std::string& v) {
                   if (v == kNone) {
                       set->unset.push_back(dose::Setting::limit);
                   } else {
                       set->limit_dba = std::stod(v);
                   }
               },
               "The level at the ear, in dBA, that a limiter in front of the sink holds while listen runs; "
               "none: no limiter")
        ->check(number_or_none(dose::kMinLimitDba, dose::kMaxLimitDba, "dBA", false));
    return {cmd, [list, set, set_cmd] { return set_cmd->parsed() ? run_devices_set(*set) : run_devices_list(*list); }};
}

}  // namespace ovra::tool
