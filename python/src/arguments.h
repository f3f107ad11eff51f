// The output path as Python callers name it: the device by the program's
// words and the Bluetooth volume step, checked with a message that says why.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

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

}  // namespace ovra::python
