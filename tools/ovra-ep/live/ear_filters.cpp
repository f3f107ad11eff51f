#include "live/ear_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "sources/server/graph_calls.h"

namespace ovra::tool {

namespace {

constexpr std::chrono::seconds kCallWait{2};
constexpr std::chrono::milliseconds kSinkPoll{10};
constexpr const char* kModule = "module-ladspa-sink";
constexpr const char* kPlugin = "ovra-ep-limiter";  // ovra-ep-limiter.so on the server's LADSPA_PATH
constexpr const char* kLabel = "ovra_ep_ear_limiter";
constexpr double kLookaheadMs = 10.0;
// The plugin's sensitivity control holds 80 to 140 dB; the rest of a
// sensitivity is the same as a volume after the limiter.
constexpr double kPluginMinSensitivity = 80.0;
constexpr double kPluginMaxSensitivity = 140.0;

// The words of a module's argument, as the server splits them (the values
// the program writes have no spaces but the quoted description).
std::vector<std::string> words_of(const std::string& argument) {
    std::vector<std::string> words;
    std::istringstream in(argument);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool has_word(const std::string& argument, const std::string& word) {
    const auto words = words_of(argument);
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The description, safe inside the module's quoted argument.
std::string plain(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '"' && c != '\'' && c != '\\') out += c;
    }
    return out;
}

// Where the program's own LADSPA plugin is installed, for the message of a
// server that cannot find it.
std::string plugin_hint() {
    return std::string(" (the server needs ") + kPlugin + ".so on its LADSPA_PATH; it is installed in " +
           OVRA_EP_LADSPA_INSTALL_DIR + ")";
}

// The filter's module in front of each sink, by the sink's name.
std::map<std::string, GraphCalls::Module> filter_modules(GraphCalls& calls) {
    std::map<std::string, GraphCalls::Module> found;
    for (const GraphCalls::Module& m : calls.modules()) {
        if (m.name != kModule) continue;
        for (const std::string& w : words_of(m.argument)) {
            if (!w.starts_with("sink_name=")) continue;
            if (const auto master = protected_master(w.substr(10))) found.emplace(*master, m);
        }
    }
    return found;
}

const GraphCalls::Sink* sink_named(const std::vector<GraphCalls::Sink>& sinks, const std::string& name) {
    const auto it = std::find_if(sinks.begin(), sinks.end(), [&](const GraphCalls::Sink& s) { return s.name == name; });
    return it == sinks.end() ? nullptr : &*it;
}

// Every client's stream on `from` moved to `to` (a filter's own stream, which
// plays the protected sink into its master, stays); the default with them
// where it was `from`. How many moved.
int move_streams(GraphCalls& calls, const std::string& from, const std::string& to, uint32_t filter_module) {
    if (calls.default_sink() == from) calls.set_default_sink(to);
    const auto sinks = calls.sinks();
    const GraphCalls::Sink* source = sink_named(sinks, from);
    if (source == nullptr || sink_named(sinks, to) == nullptr) return 0;
    int moved = 0;
    for (const GraphCalls::Stream& s : calls.sink_inputs()) {
        if (s.sink != source->index || s.owner_module == filter_module) continue;
        calls.move_sink_input(s.index, to);
        ++moved;
    }
    return moved;
}

uint32_t load_filter(GraphCalls& calls, const std::string& sink, const std::string& controls) {
    std::string description = sink;
    const auto sinks = calls.sinks();
    if (const GraphCalls::Sink* s = sink_named(sinks, sink); s != nullptr && !s->description.empty()) {
        description = s->description;
    }
    const std::string argument = "sink_name=" + protected_name(sink) + " sink_master=" + sink + " plugin=" + kPlugin +
                                 " label=" + kLabel + " control=" + controls +
                                 " sink_properties=\"device.description='" + plain(description) + " (protected)'\"";
    uint32_t module = 0;
    try {
        module = calls.load_module(kModule, argument);
    } catch (const CallFailed& e) {
        throw CallFailed(e.what() + plugin_hint());
    }
    // PipeWire answers before the new sink is there to be chosen.
    const auto end = std::chrono::steady_clock::now() + kCallWait;
    while (sink_named(calls.sinks(), protected_name(sink)) == nullptr) {
        if (std::chrono::steady_clock::now() >= end) {
            calls.unload_module(module);
            throw CallFailed(protected_name(sink) + " did not appear after its module was loaded");
        }
        std::this_thread::sleep_for(kSinkPoll);
    }
    return module;
}

}  // namespace

std::string filter_controls(double limit_dba, std::optional<double> sensitivity_db) {
    const double sensitivity = sensitivity_db.value_or(dose::kEstimatedSensitivityDb);
    const double held = std::clamp(sensitivity, kPluginMinSensitivity, kPluginMaxSensitivity);
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g,%g,%g", limit_dba, held, kLookaheadMs, sensitivity - held);
    return text;
}

std::map<std::string, std::string> EarFilters::wanted(const std::vector<SinkFacts>& sinks) const {
    std::map<std::string, std::string> want;
    if (!options_.settings) return want;
    for (const SinkFacts& f : sinks) {
        if (protected_master(f.name)) continue;
        const auto said = options_.settings->find(f.name, f.bt_address);
        if (!said || !said->limit_dba) continue;
        if (sink_path(f, options_.overrides).kind == dose::SinkKind::speaker) continue;
        want.emplace(f.name, filter_controls(*said->limit_dba, said->sensitivity_db));
    }
    return want;
}

std::map<std::string, double> EarFilters::limits() const {
    std::map<std::string, double> out;
    for (const auto& [sink, controls] : held_) out.emplace(sink, std::stod(controls));
    return out;
}

void EarFilters::on_streams_changed() {
    if (held_.empty()) return;
    try {
        GraphCalls calls(kCallWait);
        const auto found = filter_modules(calls);
        for (const auto& [sink, controls] : held_) {
            const auto it = found.find(sink);
            if (it != found.end()) move_streams(calls, sink, protected_name(sink), it->second.index);
        }
    } catch (const CallFailed&) {
        // Tried again at the next change; the filters themselves stay.
    }
}

void EarFilters::set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings) {
    options_.settings = std::move(settings);
    settings_changed_ = true;
    failed_.clear();
}

void EarFilters::on_sinks(const std::vector<SinkFacts>& sinks) {
    const auto want = wanted(sinks);
    std::set<std::string> names;
    for (const SinkFacts& f : sinks) names.insert(f.name);
    // A filter goes with the sink it is in front of.
    std::erase_if(held_, [&](const auto& h) { return names.count(h.first) == 0; });
    bool work = settings_changed_;
    for (const auto& [sink, controls] : want) {
        const auto it = held_.find(sink);
        if ((it == held_.end() || it->second != controls) && failed_.count(sink) == 0) work = true;
    }
    for (const auto& [sink, controls] : held_) {
        if (want.count(sink) == 0) work = true;
    }
    for (const std::string& name : names) {
        const auto master = protected_master(name);
        if (master && names.count(*master) != 0 && held_.count(*master) == 0 && failed_.count(*master) == 0) work = true;
    }
    if (work) bring_in_line(sinks, want);
}

void EarFilters::bring_in_line(const std::vector<SinkFacts>& sinks, const std::map<std::string, std::string>& want) {
    settings_changed_ = false;
    std::optional<GraphCalls> calls;
    std::map<std::string, GraphCalls::Module> found;
    try {
        calls.emplace(kCallWait);
        found = filter_modules(*calls);
    } catch (const CallFailed& e) {
        for (const auto& [sink, controls] : want) {
            if (held_.count(sink) == 0 && failed_.insert(sink).second) events_.push_back(FilterUnavailable{sink, e.what()});
        }
        return;
    }
    for (const auto& [sink, controls] : want) {
        if (failed_.count(sink) != 0) continue;
        const bool held_before = held_.count(sink) != 0;
        const std::string shown = protected_name(sink);
        const double limit = std::stod(controls);
        try {
            const auto it = found.find(sink);
            if (it != found.end() && has_word(it->second.argument, "control=" + controls)) {
                // In line already: this run's, or one left by a listener before.
                const int moved = move_streams(*calls, sink, shown, it->second.index);
                if (!held_before) events_.push_back(FilterPut{sink, limit, true, moved});
            } else if (it != found.end()) {
                // New controls: the sink is muted while the filter is put back,
                // so nothing plays past it unlimited meanwhile.
                calls->set_sink_mute(sink, true);
                try {
                    calls->unload_module(it->second.index);
                    const uint32_t module = load_filter(*calls, sink, controls);
                    move_streams(*calls, sink, shown, module);
                } catch (const CallFailed&) {
                    calls->set_sink_mute(sink, false);
                    throw;
                }
                calls->set_sink_mute(sink, false);
                events_.push_back(FilterChanged{sink, limit});
            } else {
                const uint32_t module = load_filter(*calls, sink, controls);
                events_.push_back(FilterPut{sink, limit, false, move_streams(*calls, sink, shown, module)});
            }
            held_[sink] = controls;
        } catch (const CallFailed& e) {
            held_.erase(sink);
            failed_.insert(sink);
            events_.push_back(FilterUnavailable{sink, e.what()});
        }
    }
    // A limit taken away by the person: the streams back where they were, the filter gone.
    std::set<std::string> names;
    for (const SinkFacts& f : sinks) names.insert(f.name);
    for (const auto& [sink, module] : found) {
        if (want.count(sink) != 0 || names.count(sink) == 0) continue;
        try {
            const int moved = move_streams(*calls, protected_name(sink), sink, module.index);
            calls->unload_module(module.index);
            held_.erase(sink);
            events_.push_back(FilterRemoved{sink, moved});
        } catch (const CallFailed& e) {
            held_.erase(sink);
            failed_.insert(sink);
            events_.push_back(FilterUnavailable{sink, e.what()});
        }
    }
    // A protected sink that no filter of this program's makes is left alone.
    for (const std::string& name : names) {
        const auto master = protected_master(name);
        if (master && found.count(*master) == 0 && want.count(*master) == 0) failed_.insert(*master);
    }
}

}  // namespace ovra::tool
