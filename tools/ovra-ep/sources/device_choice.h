// The device and Bluetooth volume step a run meters as, where the person chose
// them (--device, --volume): a file run and a scan default to an earphone at
// step 15; a live run takes what the sound server says of the sink.
#pragma once

#include <cstdint>
#include <optional>

#include "ovra_ep.h"

namespace ovra::tool {

struct DeviceChoice {
    std::optional<int32_t> device;  // EP_DEVICE_*; none: earphone, or the sink's when live
    std::optional<int32_t> volume;  // 0..15; none: 15, or the sink's when live

    int32_t device_code() const { return device.value_or(EP_DEVICE_EARPHONE); }
    int32_t volume_step() const { return volume.value_or(15); }
};

}  // namespace ovra::tool
