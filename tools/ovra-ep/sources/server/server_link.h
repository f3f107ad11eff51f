// The link to the session's sound server over the PulseAudio protocol
// (PulseAudio itself, or PipeWire's pipewire-pulse): the connection and its
// retries, the lookup of the server's default and sinks, the monitor streams.
// What the server does goes to the link's states (sources/link_machine),
// which say what to do next; the metered stream's samples go to the caller,
// stamped with the session's clock; what the link has to tell (its events,
// the server's lists of sinks) waits for the caller to take it. SIGINT and
// SIGTERM can be caught on the link's own loop, as the sound clients do.
// Everything runs on the caller's thread: the server's callbacks are
// dispatched inside run_once() and only note what happened, which is
// handled after them.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sources/server/link_machine.h"

struct pa_mainloop;
struct pa_mainloop_api;
struct pa_context;
struct pa_stream;

namespace ovra::tool {

class ServerLink {
public:
    // Interleaved stereo float samples of the metered stream, the path they
    // are metered as, and the clock's time at their first frame.
    using Audio = std::function<void(const float* samples, std::size_t count, const SinkPath& path, double at)>;

    struct Options {
        std::string sink;  // a sink's name; empty: the default sink, followed
        PathOverrides overrides;
        Audio audio;
        std::function<double()> clock;  // seconds, the time that the audio is stamped with
    };

    explicit ServerLink(Options options);
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    void start();
    // Waits up to `timeout` for the server, handles what it sent, and keeps
    // the link going (an attempt to reconnect, a sink looked up again).
    void run_once(std::chrono::milliseconds timeout);
    // The attempt to connect under way counts as failed, for `reason`.
    void give_up(const std::string& reason);
    // Asks the server to set `sink`'s channels to `channels` (as many as the
    // sink has); a refusal is told as link::VolumeRefused. The serial from
    // which lookups show it (the server answers in order: a lookup asked
    // after it was sent after it); none when there is no connection to ask
    // through.
    std::optional<uint64_t> set_sink_volume(const std::string& sink, const std::vector<uint32_t>& channels);
    // What devices.toml says from now on; the sinks are looked up again, so
    // the metered one's path follows it.
    void set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings);

    const link::Machine& states() const { return machine_; }
    // The link's loop, for other connections that run on it (run_once
    // dispatches them too); it lives as long as the link.
    pa_mainloop_api* loop_api() const;

    // What the link has told since the last call, in order.
    std::vector<link::Event> take_events() { return std::exchange(events_, {}); }
    // The server's lists of sinks since the last call, in order.
    std::vector<link::SinksListed> take_listings() { return std::exchange(listings_, {}); }

    // From now on SIGINT and SIGTERM are caught on the link's loop: each
    // ends the wait it comes in and is noted. At most one link in a process
    // catches them; the handlers before come back with its end.
    void catch_stop_signals();
    // The signal caught, or 0.
    int stop_signal() const { return stop_signal_; }

private:
    struct Callbacks;
    friend struct Callbacks;
    struct VolumeAsked {  // a volume change asked of the server
        ServerLink* link;
        std::string sink;
        bool answered = false;
    };
    struct Piece {
        std::vector<float> samples;
        double at;
    };
    struct Stream {
        ServerLink* link;
        link::StreamKey key;
        pa_stream* stream = nullptr;
        std::deque<Piece> held;  // recorded while a change is looked into
        std::size_t held_samples = 0;
    };
    struct Lookup {  // the lookup under way
        pa_context* context = nullptr;
        link::LookedUp result;
    };

    void handle();
    void carry_out(const link::Action& action);
    void connect();
    void disconnect();
    void open_stream(const link::StreamKey& key);
    void close_stream(const link::StreamKey& key);
    void look_up();
    void read(Stream& s);
    void release();
    void deliver(const float* samples, std::size_t count, int32_t rate, double at);
    std::string reason() const;

    Options options_;
    link::Machine machine_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::map<link::StreamKey, std::unique_ptr<Stream>> streams_;
    std::optional<link::StreamKey> metered_;
    SinkPath path_;
    Lookup lookup_;
    uint64_t lookups_asked_ = 0;
    // From a change the server reports until its lookup is done, every
    // stream holds what it records; then the stream metered after it (the
    // new default, say) hands its pieces on, from the change on.
    bool holding_ = false;
    std::optional<double> delivered_end_;  // the time just after the audio handed on last
    // A new stream metered: its audio is handed on from here, where the
    // old one's ended, so the switch neither drops nor repeats any.
    std::optional<double> cut_;
    std::deque<link::Input> inputs_;  // noted in callbacks, handled after them
    std::vector<std::unique_ptr<VolumeAsked>> volumes_asked_;  // until answered, or the connection goes
    std::vector<link::Event> volume_refusals_;                // noted in callbacks, told after them
    std::vector<link::Event> events_;                         // told, until taken
    std::vector<link::SinksListed> listings_;                 // until taken
    bool catching_signals_ = false;
    int stop_signal_ = 0;
};

// The server's name, default sink and sinks, asked once: for a listing, not
// for metering. Throws std::runtime_error with the server's reason when it
// cannot be reached or does not answer within `timeout`.
link::LookedUp list_sinks(std::chrono::milliseconds timeout);

}  // namespace ovra::tool
