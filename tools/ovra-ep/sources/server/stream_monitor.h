// The streams (sink inputs) that play into one sink, each recorded on its own
// through the server's per-stream monitor: which application each belongs
// to, its volume, and its audio handed to the caller as it comes. A stream's
// monitor carries the stream's own volume and mute (PulseAudio's and
// PipeWire's alike), not the sink's. Runs on the server link's own loop, with
// a connection of its own, so the sink's monitor is never held up by it; a
// connection lost is tried again every two seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pa_mainloop_api;
struct pa_context;
struct pa_stream;

namespace ovra::tool {

// What the server says of one stream.
struct StreamFacts {
    uint32_t index = 0;  // the sink input's
    std::string app;     // application.name, else application.process.binary, else "unknown"
    std::string sink;    // the sink it plays into
    std::vector<uint32_t> channel_volumes;  // the server's integers, 65536 = 100 %
    bool muted = false;
    bool operator==(const StreamFacts&) const = default;
};

// The application a stream's properties name: application.name, else
// application.process.binary, else "unknown". Empty values count as none.
std::string app_name(const char* name, const char* binary);

class StreamMonitor {
public:
    // Interleaved stereo float samples of one stream, at `rate`, the clock's
    // time at their first frame.
    using Audio = std::function<void(const StreamFacts& stream, const float* samples, std::size_t count, int32_t rate,
                                     double at)>;
    // A stream no longer recorded (ended, moved away, or the sink let go).
    using Gone = std::function<void(uint32_t index)>;

    struct Options {
        pa_mainloop_api* loop = nullptr;  // the server link's; outlives this
        std::function<double()> clock;
        Audio audio;
        Gone gone;
    };

    explicit StreamMonitor(Options options);
    ~StreamMonitor();
    StreamMonitor(const StreamMonitor&) = delete;
    StreamMonitor& operator=(const StreamMonitor&) = delete;

    // The sink whose streams are recorded from now on; empty: none.
    void follow(const std::string& sink);
    // The clock now: a lost connection tried again when it is due.
    void tick(double now);
    // The streams recorded now.
    std::vector<StreamFacts> streams() const;
    // Asks the server to set one stream's channels; false when there is no
    // connection to ask through.
    bool set_volume(uint32_t index, const std::vector<uint32_t>& channels);

private:
    struct Callbacks;
    friend struct Callbacks;
    struct Recording {
        StreamMonitor* monitor;
        StreamFacts facts;
        int32_t rate;
        pa_stream* stream = nullptr;
    };
    struct SinkInfo {
        std::string name;
        std::string monitor;
    };

    void connect();
    void disconnect();
    void look_up();
    void looked_up();
    void open(const StreamFacts& facts, const SinkInfo& sink);
    void close(uint32_t index);
    void read(Recording& r);

    Options options_;
    std::string sink_;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    std::optional<double> retry_at_;  // when the lost connection is tried again
    bool looking_ = false;            // a lookup under way
    bool look_again_ = false;         // a change came during it
    std::map<uint32_t, SinkInfo> sinks_;           // the lookup's, by index
    std::vector<StreamFacts> inputs_;              // the lookup's
    std::vector<uint32_t> input_sinks_;            // each input's sink index
    std::map<uint32_t, std::unique_ptr<Recording>> recording_;
    std::set<uint32_t> failed_;  // streams the server would not record for the followed sink
};

}  // namespace ovra::tool
