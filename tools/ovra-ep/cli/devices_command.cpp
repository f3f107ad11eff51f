// ovra-ep devices [set SINK ...]: the sinks and what each is metered as, and
// what a person says of one; the flow is runs/devices_run.
#include <memory>
#include <string>
#include <vector>

#include "cli/range_check.h"
#include "runs/devices_run.h"
#include "cli/commands.h"
#include "ovra_dose/device_settings.h"

namespace ovra::tool {

namespace {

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
    set_cmd->add_option_function<double>("--sensitivity", [set](double v) { set->sensitivity_db = v; },
                                         "dB SPL at the ear for 0 dBFS(A), a full-scale 1 kHz sine")
        ->check(in_range(dose::kMinSensitivityDb, dose::kMaxSensitivityDb, "dB SPL"));
    set_cmd->add_option_function<int32_t>("--max-volume", [set](int32_t v) { set->max_volume_percent = v; },
                                          "A cap on the sink's volume, in percent, that listen holds whatever sets it")
        ->check(in_range(dose::kMinMaxVolume, dose::kMaxMaxVolume, "%", true));
    return {cmd, [list, set, set_cmd] { return set_cmd->parsed() ? run_devices_set(*set) : run_devices_list(*list); }};
}

}  // namespace ovra::tool
