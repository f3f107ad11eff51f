// The flow that `meter` and `demo` share: every output checked before any
// audio is read, the saved day's lock taken for the whole run, the day loaded
// and checked (a day over is said so and started afresh), the inputs played
// through one session on a simulated clock, the history saved first, then
// the plot, then the report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sources/device_choice.h"
#include "sources/audio_file.h"
#include "sources/source.h"

namespace ovra::tool {

struct FileRunOptions {
    std::string command = "meter";  // what the run is, as the day's lock names its keeper
    DeviceChoice device;
    int32_t block = 1024;
    std::string start;  // ISO 8601, empty: now, or where a loaded day left off
    // Without --start, the audio is played so that it ends now (a day it
    // continues is taken on from there, when it left off later): demo's.
    bool ends_now = false;
    bool fresh_day = false;
    std::string history, log, plot;
    bool per_second = false;
    bool json = false;
    std::optional<double> sensitivity;  // dB SPL at 0 dBFS(A) for the standard's dose; none: the estimate
};

// One input: a source, and the file behind it when it can be played again.
struct Input {
    std::unique_ptr<Source> source;
    AudioFile* file = nullptr;
    std::string path;  // the file's path, to keep outputs off it
};

struct RunPlan {
    std::vector<Input> inputs;
    int repeat = 1;      // plays of the whole input...
    double limit = 0;    // ...or seconds of audio in all, looping, when above 0
    std::string title;   // what was played and how, for the plot
};

// Exit status: 0, or 128 + the signal that stopped the plays.
int run_files(RunPlan& plan, const FileRunOptions& options);

}  // namespace ovra::tool
