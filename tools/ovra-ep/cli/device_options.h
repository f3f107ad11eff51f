// --device and --volume, one option group for every command that meters: a
// file run and a scan take earphone or bt and a step 0..15; listen also takes
// auto for both (what the sound server says of the sink).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "sources/device_choice.h"

namespace ovra::tool {

void add_device_options(CLI::App& cmd, DeviceChoice& choice, bool live);

// Says on stderr that a volume given for an earphone changes nothing (a live
// run says it itself, once it knows the sink).
void warn_if_volume_unused(const DeviceChoice& choice, bool live);

// "earphone", or the headset and its volume step, for titles.
std::string device_text(int32_t device, int32_t volume);

}  // namespace ovra::tool
