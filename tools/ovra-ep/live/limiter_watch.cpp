/*
 * Measures how much each limiter takes off by comparing the sound at the protected sink's monitor
 * with that at its master's. A new list of sinks sets which monitors are tapped and the gains that
 * make the two comparable; each tick then adds to the minute, and taking the minute clears it.
 */
#include "live/limiter_watch.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace ovra::tool {

namespace {
constexpr double kQuietest = 1e-7;       // a mean square under about -67 dBFS tells nothing
constexpr double kLimitedOverDb = 1.0;   // a stretch that lost more than this was limited
constexpr double kTapRate = 48000.0;     // LevelTap's
}  // namespace

// Gains act on amplitude, so they are squared for a mean square. With 0.04 in at gain 0.5 and
// 0.001 out at gain 1, ms_in is 0.01 and the reduction is 10 dB.
std::optional<double> reduction_db(const LevelTap::Energy& in, double gain_in, const LevelTap::Energy& out,
                                   double gain_out) {
    const double ms_in = in.mean_square() * gain_in * gain_in;
    // Written as negated comparisons so that NaN is turned away too.
    if (!(ms_in > kQuietest) || out.frames == 0 || !(gain_out > 0)) return std::nullopt;
    const double ms_out = out.mean_square() / (gain_out * gain_out);
    if (!(ms_out > 0)) return std::nullopt;  // muted after the limiter: nothing to compare
    return std::max(0.0, 10.0 * std::log10(ms_in / ms_out));
}

void LimiterWatch::on_sinks(const std::vector<SinkFacts>& sinks, const std::map<std::string, double>& limits) {
    std::map<std::string, Watched> now;
    for (const auto& [sink, limit] : limits) {
        const std::string& name = sink;  // a lambda takes a name, not a structured binding, in every compiler
        const std::string front_name = protected_name(name);
        const auto master = std::find_if(sinks.begin(), sinks.end(), [&](const SinkFacts& f) { return f.name == name; });
        const auto front = std::find_if(sinks.begin(), sinks.end(), [&](const SinkFacts& f) { return f.name == front_name; });
        if (master == sinks.end() || front == sinks.end()) continue;
        Watched w;
        // A sink that is no longer paired loses its unfinished minute, as only entries put in
        // `now` survive.
        if (const auto it = watched_.find(sink); it != watched_.end()) w = it->second;  // the minute so far
        w.monitor_in = front->monitor;
        w.monitor_out = master->monitor;
        // The input gain is multiplied in, so it is 1 where the monitor already carries the
        // volume; the output gain is divided out, so it is 1 where the monitor does not.
        w.gain_in = front->monitor_has_volume ? 1.0 : front->gain;
        w.gain_out = master->monitor_has_volume ? master->gain : 1.0;
        w.limit_dba = limit;
        w.minute.sink = sink;
        w.minute.limit_dba = limit;
        now.emplace(sink, w);
    }
    watched_ = std::move(now);
    std::set<std::string> monitors;
    for (const auto& [sink, w] : watched_) {
        monitors.insert(w.monitor_in);
        monitors.insert(w.monitor_out);
    }
    // Once a tap exists, even an empty set is passed on, replacing the monitors watched before.
    if (!tap_ && monitors.empty()) return;
    if (!tap_) tap_.emplace();
    tap_->watch(monitors);
}

void LimiterWatch::tick() {
    if (!tap_) return;
    tap_->run_once();
    const auto energies = tap_->take();
    for (auto& [sink, w] : watched_) {
        const auto in = energies.find(w.monitor_in), out = energies.find(w.monitor_out);
        if (in == energies.end() || out == energies.end()) continue;
        const auto reduction = reduction_db(in->second, w.gain_in, out->second, w.gain_out);
        if (!reduction || *reduction <= kLimitedOverDb) continue;
        w.minute.max_reduction_db = std::max(w.minute.max_reduction_db, *reduction);
        // Time comes from the frames heard at the output: 4800 frames add 0.1 s.
        w.minute.seconds += static_cast<double>(out->second.frames) / kTapRate;
    }
}

std::vector<Limited> LimiterWatch::take_minute() {
    std::vector<Limited> out;
    for (auto& [sink, w] : watched_) {
        if (w.minute.seconds > 0) out.push_back(w.minute);
        // Cleared even when nothing was reported; the sink and its limit stay for the next minute.
        w.minute.max_reduction_db = 0;
        w.minute.seconds = 0;
    }
    return out;
}

}  // namespace ovra::tool
