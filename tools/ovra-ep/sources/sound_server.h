// The live source: the monitor of the sink that the listener hears, recorded
// from the session's sound server over the PulseAudio protocol (PulseAudio
// itself, or PipeWire's pipewire-pulse). It follows the default sink (or keeps
// to a named one), records at a rate the meter supports, puts the sink's
// volume on the samples where the monitor lacks it, and reconnects when the
// server goes away. Everything runs on the caller's thread: the server's
// callbacks are dispatched inside next(), and the capture callback only
// queues the samples it is handed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sources/sink_path.h"
#include "sources/source.h"

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace ovra::tool {

class SoundServer final : public Source {
public:
    struct Options {
        std::string sink;          // a sink's name; empty: the default sink, followed
        PathOverrides overrides;   // --device, --volume
        int32_t wait_ms = 100;     // how long next() waits for audio
        std::function<void(const std::string&)> notice;  // what the listener is told
        const std::atomic<int>* stop = nullptr;          // next() returns at once once non-zero
    };

    explicit SoundServer(Options options);
    ~SoundServer() override;
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Connects and finds the sink, waiting up to `timeout`. Throws InputError
    // for a named sink that the server does not have. A server that cannot be
    // reached within it is said so, and next() goes on trying.
    void open(std::chrono::milliseconds timeout);

    const std::string& name() const override { return name_; }
    // The audio recorded since the last call, at most `max_frames` of it, or
    // nothing when none came within the wait (silence, no server, a stop).
    std::optional<Block> next(int32_t max_frames) override;

private:
    enum class Link { down, connecting, ready };
    using SteadyTime = std::chrono::steady_clock::time_point;

    struct Segment {
        SinkPath path;
        std::vector<int16_t> samples;
        std::size_t taken = 0;  // samples already handed out
    };

    struct Callbacks;  // the server's callbacks, which reach in here
    friend struct Callbacks;

    void connect();
    void drop_link();
    void resolve();
    void lookup_done();
    void sink_missing();
    void use_sink(const SinkFacts& facts);
    void open_stream();
    void close_stream();
    void queue(const float* samples, std::size_t count);
    void maintain();
    void iterate(std::chrono::milliseconds timeout);
    void tell(const std::string& text) const;

    Options options_;
    std::string name_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    Link link_ = Link::down;
    bool link_failed_ = false;   // the context failed inside a callback: torn down in maintain()
    bool stream_failed_ = false;
    bool lost_told_ = false;     // the listener knows the server is away
    bool missing_told_ = false;  // ...or that the sink is
    bool ever_connected_ = false;
    SteadyTime retry_at_{};
    bool resolve_pending_ = false;  // a lookup of the server and sink is under way
    bool resolve_again_ = false;    // something changed during it
    bool ever_metered_ = false;
    std::optional<SteadyTime> look_again_at_;  // when to look for the sink after its stream failed
    std::string server_name_;
    std::string wanted_;              // the sink looked up now
    bool sink_found_ = false;         // in the lookup running now
    std::optional<std::string> missing_named_;  // a named sink the server lacks, at open()
    std::optional<SinkFacts> sink_;
    std::string told_;  // how the sink is metered, as last told
    SinkPath path_;
    std::string stream_source_;
    int32_t stream_rate_ = 0;
    std::deque<Segment> queued_;
    std::vector<int16_t> out_;
};

}  // namespace ovra::tool
