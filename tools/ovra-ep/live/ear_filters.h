// The ear limiters in the sound server's graph while listen runs: in front of
// each headphone sink with a limit in devices.toml, a protected sink (the
// sink's name with ".protected", its description with " (protected)") made by
// module-ladspa-sink with the project's LADSPA limiter, the sink's streams
// moved to it and the default with them. The protected sink lives in the
// server: it outlasts the listener, and a listener that starts again takes it
// over. Only the person's settings raise a limit (the filter put back with
// its new controls) or remove one (the streams and the default moved back,
// the filter unloaded). A filter that cannot be had is told once, and the
// streams stay where they play.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ovra_dose/device_settings.h"
#include "sources/server/sink_path.h"

namespace ovra::tool {

// The module's argument for the limiter in front of `sink`: its controls
// (limit, sensitivity, look-ahead, the volume after it), the sensitivity that
// the plugin's range cannot hold carried in the volume after it.
std::string filter_controls(double limit_dba, std::optional<double> sensitivity_db);

// A protected sink put in front of `sink` (taken over: one was there).
struct FilterPut {
    std::string sink;
    double limit_dba = 0;
    bool taken_over = false;
    int streams_moved = 0;
};
// Its limiter put back with new controls.
struct FilterChanged {
    std::string sink;
    double limit_dba = 0;
};
// The limit removed: the filter gone, its streams back on `sink`.
struct FilterRemoved {
    std::string sink;
    int streams_moved = 0;
};
// No filter could be had in front of `sink`, for `reason`.
struct FilterUnavailable {
    std::string sink;
    std::string reason;
};
using FilterEvent = std::variant<FilterPut, FilterChanged, FilterRemoved, FilterUnavailable>;

class EarFilters {
public:
    struct Options {
        std::shared_ptr<const dose::DeviceSettingsFile> settings;
        PathOverrides overrides;  // what a sink is (only an ear is limited)
    };

    explicit EarFilters(Options options) : options_(std::move(options)) {}

    // The server's sinks as listed: the filters brought in line with the
    // settings where they are not (nothing is asked of the server when they are).
    void on_sinks(const std::vector<SinkFacts>& sinks);
    // What devices.toml says from now on: taken at the next list of sinks; a
    // filter that could not be had is tried again.
    void set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings);
    // The server's playback streams have changed: any that a program sent to
    // a limited sink itself is moved to its protected sink.
    void on_streams_changed();

    std::vector<FilterEvent> take_events() { return std::exchange(events_, {}); }
    // The limit of each sink with a protected sink in front of it now.
    std::map<std::string, double> limits() const;

private:
    // Each limited ear's controls, by the sink's name.
    std::map<std::string, std::string> wanted(const std::vector<SinkFacts>& sinks) const;
    void bring_in_line(const std::vector<SinkFacts>& sinks, const std::map<std::string, std::string>& wanted);

    Options options_;
    std::map<std::string, std::string> held_;  // the filters in line: the sink's name, its controls
    std::set<std::string> failed_;             // told once, until the settings change
    bool settings_changed_ = true;
    std::vector<FilterEvent> events_;
};

}  // namespace ovra::tool
