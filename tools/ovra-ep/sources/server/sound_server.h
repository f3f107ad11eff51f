// The live source: what the listener hears, from the session's sound server.
// The link (sources/server_link) records the monitor of the listener's sink;
// this hands its samples to the session as blocks, 16-bit with the path's gain
// on them, stamped with the audio's own time: a run of audio keeps the time
// that its first piece came with, advanced by its frames, so every second of
// it is stamped once. Everything runs on the caller's thread, inside next().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sources/audio_time.h"
#include "sources/server/link_events.h"
#include "sources/server/server_link.h"
#include "sources/server/sink_path.h"
#include "sources/source.h"

namespace ovra::tool {

class SoundServer final : public Source {
public:
    struct Options {
        std::string sink;          // a sink's name; empty: the default sink, followed
        PathOverrides overrides;   // --device, --volume
        int32_t wait_ms = 100;     // how long next() waits for audio
        std::function<void(const link::Event&)> notice;  // what the listener is told
        const std::atomic<int>* stop = nullptr;          // next() returns at once once non-zero
        std::function<double()> clock;                   // the session's clock, stamped on the audio
        std::function<void(const std::vector<SinkFacts>&, uint64_t serial)> sinks;  // every sink, at each lookup
    };

    explicit SoundServer(Options options);

    // Connects and finds the sink, waiting up to `timeout`. A named sink that
    // the server does not have is returned, not told. A server that cannot
    // be reached within it is told so, and next() goes on trying.
    std::optional<link::NoSuchSink> open(std::chrono::milliseconds timeout);

    const std::string& name() const override { return name_; }
    // The audio recorded since the last call, at most `max_frames` of it, or
    // nothing when none came within the wait (silence, no server, a stop).
    std::optional<Block> next(int32_t max_frames) override;
    // The path of the block next() handed out last: what it was metered as.
    const SinkPath& path() const { return path_; }
    // Asks the server for a sink's volume, each channel's (ServerLink's).
    std::optional<uint64_t> set_sink_volume(const std::string& sink, const std::vector<uint32_t>& channels) {
        return link_.set_sink_volume(sink, channels);
    }
    void set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings) {
        link_.set_settings(std::move(settings));
    }

private:
    struct Segment {
        SinkPath path;
        double at;  // the clock's time at its first sample
        std::vector<int16_t> samples;
        std::size_t taken = 0;  // samples already handed out
    };

    void queue(const float* samples, std::size_t count, const SinkPath& path, double at);
    void told(const link::Event& e);
    bool stopped() const { return options_.stop != nullptr && options_.stop->load() != 0; }

    Options options_;
    std::string name_;
    bool opening_ = false;  // inside open(): a missing named sink is its answer
    std::optional<link::NoSuchSink> no_such_sink_;
    std::deque<Segment> queued_;
    AudioTime time_;
    std::vector<int16_t> out_;
    SinkPath path_;
    ServerLink link_;  // last: its callbacks reach the members above
};

}  // namespace ovra::tool
