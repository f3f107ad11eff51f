// A music library metered track by track: each track on a fresh meter and a
// fresh day, in a worker process of its own (the library's state is process-
// wide), as many at a time as there are jobs. A worker that dies costs its
// track, not the scan.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ovra_dose/level.h"
#include "ovra_ep_internal.h"
#include "sources/music_library.h"

namespace ovra::tool {

struct TrackResult {
    std::string path;
    std::string error;  // empty when the track was metered
    std::string note;   // something to know about a metered track
    double seconds = 0;
    int32_t rate = 0;
    int channels = 0;
    double accumulated = 0;  // the sum of its per-second scores
    int64_t dose_units = 0;  // what one play adds to a fresh day (the history's complete sum)
    float max_score = 0;     // its highest per-second score
    std::array<int64_t, meter::kScoreSteps> seconds_per_step{};
    double standard_energy_pa2s = 0;  // the standard's energy of one play at the ear (StandardDose)
};

// Meters one track in this process.
TrackResult meter_track(const std::string& path, int32_t device, int32_t volume, const dose::Sensitivity& sensitivity);

struct ScanProgress {
    std::size_t done = 0, total = 0;
    double audio_seconds = 0;
};

// Every track, in the order given, `jobs` worker processes at a time. Once
// `stop` is non-zero no track is started and the running workers are ended:
// the rows of tracks not metered are left empty.
std::vector<TrackResult> scan_tracks(const std::vector<FoundTrack>& tracks, int jobs, int32_t device, int32_t volume,
                                     const dose::Sensitivity& sensitivity,
                                     const std::function<void(const ScanProgress&)>& progress = {},
                                     const std::atomic<int>* stop = nullptr);

}  // namespace ovra::tool
