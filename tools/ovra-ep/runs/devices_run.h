// ovra-ep devices: the sound server's sinks, each with what it is metered as
// (an earphone, a Bluetooth headset, a loudspeaker with no dose) and what
// said so, and whether it is calibrated; and `devices set`, which keeps what
// a person says of a sink in devices.toml (for a Bluetooth sink also under
// its device's address).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovra_dose/device_settings.h"

namespace ovra::tool {

struct DevicesOptions {
    bool json = false;
};

// Lists the sinks; 0, or 1 when the server cannot be reached.
int run_devices_list(const DevicesOptions& options);

struct DeviceSetOptions {
    std::string sink;  // a sink's name, or a Bluetooth address
    std::optional<std::string> kind;
    std::optional<double> sensitivity_db;
    std::optional<int32_t> max_volume_percent;
    std::optional<double> limit_dba;
    std::vector<dose::Setting> unset;  // given as "none": taken away
};

// Stores the settings; bad input throws InputError, nothing written.
int run_devices_set(const DeviceSetOptions& options);

}  // namespace ovra::tool
