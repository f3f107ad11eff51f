// The output path as Python callers name it: the device by the program's
// words, the Bluetooth volume step and the device's sensitivity, checked with
// a message that says why.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "ovra_dose/level.h"
#include "ovra_ep.h"

namespace ovra::python {

struct DeviceName {
    const char* name;
    int32_t code;
};
inline constexpr std::array<DeviceName, 2> kDevices = {{{"earphone", EP_DEVICE_EARPHONE}, {"bt", EP_DEVICE_BT_HEADSET}}};

inline int32_t device_code(const std::string& name) {
    for (const DeviceName& d : kDevices) {
        if (name == d.name) return d.code;
    }
    throw pybind11::value_error("device '" + name + "': the meter knows 'earphone' and 'bt' (a Bluetooth headset)");
}

inline int32_t checked_volume(int32_t volume) {
    if (volume < 0 || volume > 15) {
        throw pybind11::value_error("volume " + std::to_string(volume) + ": a Bluetooth volume step is 0..15");
    }
    return volume;
}

// `sensitivity`: dB SPL (A-weighted) at 0 dBFS(A), as `--sensitivity` takes
// it (40..160), or None for the estimate of a device no one calibrated.
inline dose::Sensitivity sensitivity_of(const std::optional<double>& db_spl) {
    if (!db_spl) return dose::Sensitivity::estimated();
    if (!(*db_spl >= dose::kMinSensitivityDb && *db_spl <= dose::kMaxSensitivityDb)) {
        const auto text = [](double v) { return pybind11::str(pybind11::float_(v)).cast<std::string>(); };
        throw pybind11::value_error("sensitivity " + text(*db_spl) + ": a device's sensitivity is " +
                                    text(dose::kMinSensitivityDb) + " to " + text(dose::kMaxSensitivityDb) +
                                    " dB SPL at 0 dBFS(A)");
    }
    return dose::Sensitivity::measured(*db_spl);
}

}  // namespace ovra::python
