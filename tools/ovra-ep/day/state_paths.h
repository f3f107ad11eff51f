// Where a day's files live unless an option says otherwise: the day and the
// seven-day dose side by side in the state directory, devices.toml in the
// configuration directory (and devices.toml read from there). Every command
// that takes a default asks here.
#pragma once

#include <string>

#include "ovra_dose/device_settings.h"

namespace ovra::tool {

// $XDG_STATE_HOME/ovra-ep (an absolute XDG_STATE_HOME only), else
// ~/.local/state/ovra-ep. Throws InputError naming `command` when neither
// variable is set.
std::string state_directory(const std::string& command);

// The day a listening host keeps: history.bin in the state directory.
std::string default_history_path(const std::string& command);

// The seven-day dose: dose.sqlite beside the default day.
std::string default_dose_path(const std::string& command);

// The seven-day dose kept beside the day at `history` (its symlinks
// followed): dose.sqlite in the same directory.
std::string dose_path_beside(const std::string& history);

// $XDG_CONFIG_HOME/ovra-ep/devices.toml (an absolute XDG_CONFIG_HOME only),
// else ~/.config/ovra-ep/devices.toml. Throws InputError when neither
// variable is set.
std::string default_devices_path();

// The defaults as the options' help shows them.
inline constexpr const char* kDefaultHistoryShown = "$XDG_STATE_HOME/ovra-ep/history.bin";

// devices.toml at its default place, read; a missing one is empty.
// InputError naming the file and what is wrong with it.
dose::DeviceSettingsFile load_device_settings();

}  // namespace ovra::tool
