// The flow that `meter` and `demo` share: every output checked before any
// audio is read, the saved day loaded and checked, the inputs played through
// one session on a simulated clock, the history saved first, then the plot,
// then the report.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "sources/audio_file.h"
#include "sources/source.h"

namespace ovra::tool {

struct RunOptions {
    std::string device = "earphone";
    int32_t volume = 15;
    bool volume_given = false;
    int32_t block = 1024;
    std::string start;
    bool fresh_day = false;
    std::string history;
    std::string log;
    std::string plot;
    bool per_second = false;
    bool json = false;
    int32_t device_code() const;
    std::string device_text() const;  // "earphone", or the headset and its volume
};

void add_run_options(CLI::App& cmd, RunOptions& o);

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

int run(RunPlan& plan, const RunOptions& options);

}  // namespace ovra::tool
