/*
 * Turns the pieces of float audio that the link delivers into 16-bit blocks for the session. Data
 * arrives only while open() or next() turns the link's loop: queue() then appends it to segments,
 * and next() cuts blocks from the oldest one. A segment holds one path and one unbroken run of
 * time, which lets a block's time be worked out from its position alone.
 */
#include "sources/server/sound_server.h"

#include <algorithm>

#include "sources/pcm16.h"

namespace ovra::tool {

SoundServer::SoundServer(Options options)
    : options_(std::move(options)),
      name_(options_.sink.empty() ? "the default sink" : "sink " + options_.sink),
      link_({options_.sink, options_.overrides,
             [this](const float* s, std::size_t n, const SinkPath& p, double at) { queue(s, n, p, at); },
             options_.clock ? options_.clock : [] {
                 return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
             }}) {
    if (options_.catch_stop_signals) link_.catch_stop_signals();
}

std::vector<link::Event> SoundServer::take_events() {
    std::vector<link::Event> events = std::exchange(told_, {});
    // What open() set aside came before anything still in the link, so this order keeps the events
    // in sequence.
    for (link::Event& e : link_.take_events()) events.push_back(std::move(e));
    return events;
}

std::optional<link::NoSuchSink> SoundServer::open(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<link::NoSuchSink> no_such_sink;
    // The events so far, but a missing named sink, which is the answer.
    const auto take = [&] {
        for (link::Event& e : link_.take_events()) {
            if (const auto* missing = std::get_if<link::NoSuchSink>(&e)) {
                no_such_sink = *missing;
            } else {
                told_.push_back(std::move(e));
            }
        }
    };
    link_.start();
    for (;;) {
        take();
        const auto& s = link_.states();
        // A missing sink, a stop or a server that is down ends the wait early; otherwise it lasts
        // until the link has settled on a sink state or the deadline passes.
        if (no_such_sink || stopped() || s.server() == link::Server::down) break;
        if (s.server() == link::Server::up &&
            (s.sink() == link::Sink::metering || s.sink() == link::Sink::missing || s.sink() == link::Sink::resting)) {
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Waits at most 50 ms a turn, so the events and states are looked at again often, whatever
        // the timeout.
        link_.run_once(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                std::chrono::milliseconds(50)));
    }
    take();
    if (no_such_sink) return no_such_sink;
    if (!stopped()) link_.give_up("no answer within " + std::to_string(timeout.count() / 1000) + " s");  // said so; next() tries again
    return std::nullopt;
}

void SoundServer::queue(const float* samples, std::size_t count, const SinkPath& path, double at) {
    // Keeps whole stereo frames: 5 samples become 4, and a lone one is ignored.
    count -= count % 2;
    if (count == 0 || path.rate <= 0) return;
    const auto placed = time_.place(at, static_cast<int64_t>(count / 2), path.rate);
    // A gap in time or a changed path starts a new segment, since one block can carry only one
    // time and one path.
    if (queued_.empty() || !placed.continues || queued_.back().path != path) {
        queued_.push_back(Segment{path, placed.at, {}, 0});
    }
    auto& out = queued_.back().samples;
    const std::size_t first = out.size();
    out.resize(first + count);
    // The gain goes on before the samples are rounded to 16 bits.
    for (std::size_t i = 0; i < count; ++i) out[first + i] = to_pcm16(samples[i] * path.gain);
}

std::optional<Block> SoundServer::next(int32_t max_frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.wait_ms);
    // The stop is tested only while the queue is empty, so audio already queued is still handed
    // out after a signal.
    while (queued_.empty()) {
        if (stopped()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // The cast cuts a remainder of 0.4 ms to 0, which would make the loop spin without waiting
        // until the deadline; hence at least 1 ms.
        link_.run_once(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                std::chrono::milliseconds(1)));
    }
    Segment& front = queued_.front();
    const std::size_t left = front.samples.size() - front.taken;
    // A max_frames of 0 or less counts as 1, so each block makes progress; 480 frames are 960
    // samples.
    const std::size_t n = std::min(left, 2 * static_cast<std::size_t>(std::max(max_frames, 1)));
    out_.assign(front.samples.begin() + static_cast<std::ptrdiff_t>(front.taken),
                front.samples.begin() + static_cast<std::ptrdiff_t>(front.taken + n));
    // Copied because the segment may be popped below while the block still points to the path. The
    // pointer holds until the next block overwrites path_.
    path_ = front.path;
    Block b{out_, front.path.rate, front.path.device, front.path.volume};
    // Must come before taken is advanced. With 960 samples taken at 48000 Hz, the block starts 480
    // frames, or 0.01 s, after the segment.
    b.at = front.at + static_cast<double>(front.taken / 2) / front.path.rate;
    b.path = &path_;
    front.taken += n;
    if (front.taken == front.samples.size()) queued_.pop_front();
    return b;
}

}  // namespace ovra::tool
