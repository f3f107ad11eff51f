#include "cli/device_options.h"

#include <cstdio>

#include "cli/range_check.h"
#include "output/report.h"

namespace ovra::tool {

void add_device_options(CLI::App& cmd, DeviceChoice& c, bool live) {
    const auto set_device = [&c](const std::string& v) {
        if (v == "auto") {
            c.device.reset();
        } else {
            c.device = v == "bt" ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE;
        }
    };
    const auto set_volume = [&c](const std::string& v) {
        if (v == "auto") {
            c.volume.reset();
        } else {
            c.volume = std::stoi(v);
        }
    };
    if (live) {
        cmd.add_option_function<std::string>("--device", set_device,
                                             "auto (a Bluetooth sink is a headset, any other an earphone), earphone "
                                             "or bt (default: auto)")
            ->check(CLI::IsMember({"auto", "earphone", "bt"}));
        cmd.add_option_function<std::string>("--volume", set_volume,
                                             "Bluetooth volume step: auto (the sink's volume, 100 % = 15) or 0..15 "
                                             "(default: auto)")
            ->check(CLI::Validator(
                [](std::string& v) {
                    if (v == "auto" || range_error(v, 0, 15, "steps", true).empty()) return std::string();
                    return "'" + v + "' is neither auto nor a volume step, 0 to 15";
                },
                "auto|[0 - 15]"));
    } else {
        cmd.add_option_function<std::string>("--device", set_device,
                                             "Output device: earphone, or bt for a Bluetooth headset (default: "
                                             "earphone)")
            ->check(CLI::IsMember({"earphone", "bt"}));
        cmd.add_option_function<std::string>("--volume", set_volume,
                                             "Bluetooth volume step, 0 (quietest) to 15 (default 15); the earphone "
                                             "is metered as played")
            ->check(in_range(0, 15, "steps", true));
    }
}

void warn_if_volume_unused(const DeviceChoice& c, bool live) {
    const bool earphone = live ? c.device == EP_DEVICE_EARPHONE : c.device_code() == EP_DEVICE_EARPHONE;
    if (c.volume && earphone) {
        std::fprintf(stderr, "ovra-ep: %s\n", kVolumeUnusedWarning);
    }
}

std::string device_text(int32_t device, int32_t volume) {
    return device == EP_DEVICE_BT_HEADSET ? "Bluetooth headset at volume " + std::to_string(volume) : "earphone";
}

}  // namespace ovra::tool
