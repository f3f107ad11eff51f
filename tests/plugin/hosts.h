// The three ways the tests run the limiter: its core, the LV2 plugin loaded
// from the build tree by lilv (the library PipeWire's filter-chain loads LV2
// plugins with), and the LADSPA plugin's descriptor, as module-ladspa-sink
// calls it. Each runs a whole signal in its own host's block size.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ear_limiter.h"
#include "signals.h"

namespace ovra::limiter::test {

struct Outcome {
    Stereo out;
    uint32_t latency = 0;           // as the host reads it after the first block
    double deepest_reduction_db = 0;  // the most the reduction port (or the core) said in a block
};

struct Host {
    const char* name;
    uint32_t block;  // frames per call
    Outcome (*run)(const Stereo& in, const Settings& settings, int rate, uint32_t block);
};

inline void PrintTo(const Host& h, std::ostream* os) { *os << h.name; }

Outcome run_core(const Stereo& in, const Settings& settings, int rate, uint32_t block);
Outcome run_lv2(const Stereo& in, const Settings& settings, int rate, uint32_t block);
Outcome run_ladspa(const Stereo& in, const Settings& settings, int rate, uint32_t block);

}  // namespace ovra::limiter::test
