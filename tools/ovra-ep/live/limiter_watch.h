// How much the ear limiters take off: for each protected sink, the energy
// going into its limiter (the protected sink's monitor, with the protected
// sink's volume where it comes first) against the energy coming out (the
// sink's own monitor, with the sink's volume taken back out), compared over
// each stretch between two ticks. A stretch whose ratio is over a dB counts as
// limited; the minute's deepest reduction and how long it lasted are handed
// out once a minute.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sources/server/level_tap.h"
#include "sources/server/sink_path.h"

namespace ovra::tool {

// What a limiter took off in a minute.
struct Limited {
    std::string sink;
    double limit_dba = 0;
    double max_reduction_db = 0;  // the deepest stretch's
    double seconds = 0;           // how long it took something off
};

class LimiterWatch {
public:
    // The server's sinks as listed, and the limit of each sink that has a
    // protected sink in front of it now: their monitors recorded.
    void on_sinks(const std::vector<SinkFacts>& sinks, const std::map<std::string, double>& limits);
    // What the monitors recorded since the last tick, compared.
    void tick();
    // The minute's limiters that took something off, and a new minute.
    std::vector<Limited> take_minute();

private:
    struct Watched {
        std::string monitor_in, monitor_out;
        double gain_in = 1.0;   // the protected sink's volume where it comes before the limiter
        double gain_out = 1.0;  // the sink's volume where its monitor carries it
        double limit_dba = 0;
        Limited minute;
    };

    std::optional<LevelTap> tap_;
    std::map<std::string, Watched> watched_;  // by the sink's name
};

// The reduction, in dB, that energies in and out over one stretch show (both
// brought to the limiter's own input and output); none when too little came
// in to tell.
std::optional<double> reduction_db(const LevelTap::Energy& in, double gain_in, const LevelTap::Energy& out,
                                   double gain_out);

}  // namespace ovra::tool
