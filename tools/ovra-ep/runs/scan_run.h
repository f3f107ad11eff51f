// The scan of a music library: the tracks found, metered in worker processes
// with a progress bar on a terminal, and printed one row a track with a total.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sources/device_choice.h"

namespace ovra::tool {

struct ScanOptions {
    std::vector<std::string> paths;
    int jobs = 0;  // 0: one per core
    DeviceChoice device;
    bool csv = false, json = false;
    std::optional<double> sensitivity;  // dB SPL at 0 dBFS(A) for the standard's dose; none: the estimate
};

// Exit status: 0, or 2 when any track could not be metered.
int run_scan(const ScanOptions& options);

}  // namespace ovra::tool
