// The live source: what the listener hears, from the session's sound server.
// The link (sources/server_link) records the monitor of the listener's sink;
// this hands its samples to the session as blocks, 16-bit with the path's gain
// on them, stamped with the audio's own time: a run of audio keeps the time
// that its first piece came with, advanced by its frames, so every second of
// it is stamped once; each block carries the sink's path it was metered as.
// What the link tells waits for the caller (take_events, take_listings), and
// the volumes the caller asks for go through it. Everything runs on the
// caller's thread, inside open() and next().
#pragma once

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
#include "sources/sink_volume.h"
#include "sources/source.h"

namespace ovra::tool {

class SoundServer final : public Source, public SinkVolumes {
public:
    struct Options {
        std::string sink;          // a sink's name; empty: the default sink, followed
        PathOverrides overrides;   // --device, --volume
        int32_t wait_ms = 100;     // how long next() waits for audio
        std::function<double()> clock;  // the session's clock, stamped on the audio
        // SIGINT and SIGTERM caught on the server's loop (stop_signal()):
        // open() and next() return at once once one has come.
        bool catch_stop_signals = false;
    };

    explicit SoundServer(Options options);

    // Connects and finds the sink, waiting up to `timeout`. A named sink that
    // the server does not have is returned, not among the events. A server that cannot
    // be reached within it is told so, and next() goes on trying.
    std::optional<link::NoSuchSink> open(std::chrono::milliseconds timeout);

    const std::string& name() const override { return name_; }
    // The audio recorded since the last call, at most `max_frames` of it, or
    // nothing when none came within the wait (silence, no server, a stop).
    // Its path is what it was metered as.
    std::optional<Block> next(int32_t max_frames) override;
    // Asks the server for a sink's volume, each channel's (ServerLink's).
    std::optional<uint64_t> set_sink_volume(const std::string& sink, const ChannelVolumes& channels) override {
        return link_.set_sink_volume(sink, channels);
    }
    // What the link told since the last call, and the server's lists of sinks.
    std::vector<link::Event> take_events();
    std::vector<link::SinksListed> take_listings() { return link_.take_listings(); }
    // The server link's loop, for the streams' monitor to run on.
    pa_mainloop_api* loop_api() const { return link_.loop_api(); }
    // The stop signal caught, or 0.
    int stop_signal() const { return link_.stop_signal(); }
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
    bool stopped() const { return link_.stop_signal() != 0; }

    Options options_;
    std::string name_;
    std::vector<link::Event> told_;  // the events open() took from the link, but the missing sink

    std::deque<Segment> queued_;
    AudioTime time_;
    std::vector<int16_t> out_;
    SinkPath path_;    // the path of the block handed out last
    ServerLink link_;  // last: its callbacks reach the members above
};

}  // namespace ovra::tool
