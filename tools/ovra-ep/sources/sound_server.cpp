#include "sources/sound_server.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "errors.h"
#include "ovra_ep.h"
#include "sources/pcm16.h"

namespace ovra::tool {

namespace {

constexpr auto kRetry = std::chrono::seconds(2);  // between attempts to reach an absent server
constexpr auto kLookAgain = std::chrono::seconds(1);  // after a failed stream, before the sink is looked up again
constexpr int32_t kFragmentMs = 200;              // the server sends the monitor in pieces of this

std::string describe(const SinkPath& p) {
    const std::string device = p.device == EP_DEVICE_BT_HEADSET
                                   ? "a Bluetooth headset at volume step " + std::to_string(p.volume)
                                   : "an earphone";
    return device + ", " + std::to_string(p.rate) + " Hz";
}

bool same_path(const SinkPath& a, const SinkPath& b) {
    return a.rate == b.rate && a.device == b.device && a.volume == b.volume && a.gain == b.gain;
}

}  // namespace

struct SoundServer::Callbacks {
    static void context_state(pa_context* c, void* data) {
        auto* self = static_cast<SoundServer*>(data);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                self->link_ = Link::ready;
                if (self->lost_told_) self->tell("the sound server is back");
                self->lost_told_ = false;
                self->ever_connected_ = true;
                pa_context_set_subscribe_callback(c, &Callbacks::event, self);
                const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                      PA_SUBSCRIPTION_MASK_SERVER);
                if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
                self->resolve();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self->link_failed_ = true;
                break;
            default:
                break;
        }
    }

    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // A new default sink, a sink's volume, a sink added or removed: look again.
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK) {
            static_cast<SoundServer*>(data)->resolve();
        }
    }

    static void server_info(pa_context* c, const pa_server_info* info, void* data) {
        auto* self = static_cast<SoundServer*>(data);
        if (info == nullptr) {
            self->lookup_done();
            return;
        }
        self->server_name_ = info->server_name != nullptr ? info->server_name : "";
        self->wanted_ = !self->options_.sink.empty() ? self->options_.sink
                        : info->default_sink_name != nullptr ? info->default_sink_name
                                                             : "";
        self->sink_found_ = false;
        if (self->wanted_.empty()) {
            self->sink_missing();
            self->lookup_done();
            return;
        }
        pa_operation* op = pa_context_get_sink_info_by_name(c, self->wanted_.c_str(), &Callbacks::sink_info, self);
        if (op != nullptr) {
            pa_operation_unref(op);
        } else {
            self->lookup_done();
        }
    }

    static void sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<SoundServer*>(data);
        if (eol != 0) {
            if (!self->sink_found_) self->sink_missing();
            self->lookup_done();
            return;
        }
        self->sink_found_ = true;
        SinkFacts f;
        f.name = info->name != nullptr ? info->name : "";
        f.monitor = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
        f.rate = static_cast<int32_t>(info->sample_spec.rate);
        const char* bus = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_BUS);
        f.bluetooth = bus != nullptr && std::strcmp(bus, "bluetooth") == 0;
        const pa_volume_t v = pa_cvolume_max(&info->volume);
        f.volume = static_cast<double>(v) / PA_VOLUME_NORM;
        f.gain = pa_sw_volume_to_linear(v);
        f.muted = info->mute != 0;
        const char* channel_volumes = pa_proplist_gets(info->proplist, "monitor.channel-volumes");
        const bool pipewire = self->server_name_.find("PipeWire") != std::string::npos;
        f.monitor_has_volume = (info->flags & PA_SINK_HW_VOLUME_CTRL) == 0 &&
                               (!pipewire || (channel_volumes != nullptr && std::strcmp(channel_volumes, "true") == 0));
        self->use_sink(f);
    }

    static void stream_state(pa_stream* s, void* data) {
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            static_cast<SoundServer*>(data)->stream_failed_ = true;
        }
    }

    static void read(pa_stream* s, std::size_t, void* data) {
        auto* self = static_cast<SoundServer*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(s, &bytes, &length) < 0 || length == 0) return;
            // A hole (no data, a length) is audio the server did not keep: skipped.
            if (bytes != nullptr) self->queue(static_cast<const float*>(bytes), length / sizeof(float));
            pa_stream_drop(s);
        }
    }
};

SoundServer::SoundServer(Options options) : options_(std::move(options)) {
    name_ = options_.sink.empty() ? "the default sink" : "sink " + options_.sink;
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) throw std::runtime_error("cannot start the sound server's event loop");
}

SoundServer::~SoundServer() {
    close_stream();
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_mainloop_free(loop_);
}

void SoundServer::tell(const std::string& text) const {
    if (options_.notice) options_.notice(text);
}

void SoundServer::connect() {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "ovra-ep");
    if (context_ == nullptr) throw std::runtime_error("cannot create a sound server connection");
    pa_context_set_state_callback(context_, &Callbacks::context_state, this);
    link_ = Link::connecting;
    link_failed_ = false;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) link_failed_ = true;
}

void SoundServer::drop_link() {
    const bool was_up = link_ == Link::ready;
    close_stream();
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    link_ = Link::down;
    link_failed_ = false;
    told_.clear();
    look_again_at_.reset();
    resolve_pending_ = false;
    resolve_again_ = false;
    retry_at_ = std::chrono::steady_clock::now() + kRetry;
    if (!lost_told_) {
        tell(std::string(was_up || ever_connected_ ? "the sound server went away" : "cannot reach the sound server") +
             "; the day goes on as silence, trying again every " + std::to_string(kRetry.count()) + " s");
        lost_told_ = true;
    }
}

void SoundServer::resolve() {
    if (link_ != Link::ready) return;
    if (resolve_pending_) {  // a change during a lookup: one more lookup after it
        resolve_again_ = true;
        return;
    }
    pa_operation* op = pa_context_get_server_info(context_, &Callbacks::server_info, this);
    if (op == nullptr) return;
    pa_operation_unref(op);
    resolve_pending_ = true;
}

void SoundServer::lookup_done() {
    resolve_pending_ = false;
    if (resolve_again_) {
        resolve_again_ = false;
        resolve();
    }
}

void SoundServer::sink_missing() {
    if (!ever_metered_ && !options_.sink.empty()) missing_named_ = options_.sink;
    if (sink_) {
        close_stream();
        sink_.reset();
    }
    told_.clear();
    if (!missing_told_) {
        tell(options_.sink.empty() ? "the sound server has no default sink; waiting for one"
                                   : "sink " + options_.sink + " is gone; waiting for it");
        missing_told_ = true;
    }
}

void SoundServer::use_sink(const SinkFacts& facts) {
    const SinkPath path = sink_path(facts, options_.overrides);
    const std::string how = "metering " + facts.name + " as " + describe(path) +
                            (path.device == EP_DEVICE_EARPHONE && !facts.monitor_has_volume ? " (its volume applied here)" : "");
    if (how != told_) tell(how);
    told_ = how;
    missing_told_ = false;
    missing_named_.reset();
    ever_metered_ = true;
    sink_ = facts;
    path_ = path;
    if (stream_ == nullptr || stream_source_ != facts.monitor || stream_rate_ != path.rate) open_stream();
}

void SoundServer::open_stream() {
    close_stream();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(path_.rate), 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(context_, "hearing-exposure meter", &spec, &map);
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, &Callbacks::stream_state, this);
    pa_stream_set_read_callback(stream_, &Callbacks::read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice for all but the fragment
    attr.fragsize = static_cast<uint32_t>(path_.rate / 1000 * kFragmentMs * 2 * sizeof(float));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    stream_failed_ = false;
    if (pa_stream_connect_record(stream_, sink_->monitor.c_str(), &attr, flags) < 0) stream_failed_ = true;
    stream_source_ = sink_->monitor;
    stream_rate_ = path_.rate;
}

void SoundServer::close_stream() {
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY || pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
        pa_stream_disconnect(stream_);
    }
    pa_stream_unref(stream_);
    stream_ = nullptr;
    stream_source_.clear();
    stream_rate_ = 0;
    stream_failed_ = false;
}

void SoundServer::queue(const float* samples, std::size_t count) {
    count -= count % 2;
    if (count == 0) return;
    if (queued_.empty() || !same_path(queued_.back().path, path_)) queued_.push_back(Segment{path_, {}, 0});
    auto& out = queued_.back().samples;
    const std::size_t at = out.size();
    out.resize(at + count);
    // The gain goes on before the samples are rounded to 16 bits.
    for (std::size_t i = 0; i < count; ++i) out[at + i] = to_pcm16(samples[i] * path_.gain);
}

void SoundServer::maintain() {
    if (link_failed_) drop_link();
    const auto now = std::chrono::steady_clock::now();
    if (stream_failed_ && link_ == Link::ready) {
        // The monitor went away (its sink removed, or the server refused the
        // stream): look for the sink again in a while, not in a tight loop.
        close_stream();
        sink_.reset();
        look_again_at_ = now + kLookAgain;
    }
    if (look_again_at_ && now >= *look_again_at_ && link_ == Link::ready) {
        look_again_at_.reset();
        resolve();
    }
    if (link_ == Link::down && now >= retry_at_) connect();
}

void SoundServer::iterate(std::chrono::milliseconds timeout) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<int64_t>(0, us))) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
}

void SoundServer::open(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    connect();
    while (std::chrono::steady_clock::now() < deadline) {
        if (link_failed_ || (options_.stop != nullptr && options_.stop->load() != 0)) break;
        if (missing_named_) {
            throw InputError("--sink " + *missing_named_ + ": the sound server (" + server_name_ +
                             ") has no such sink; `pactl list sinks short` lists its sinks");
        }
        if (sink_ && stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) return;
        if (stream_failed_) break;
        iterate(std::chrono::milliseconds(50));
    }
    if (link_ != Link::ready) drop_link();  // said so; next() tries again
}

std::optional<Block> SoundServer::next(int32_t max_frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.wait_ms);
    for (;;) {
        if (!queued_.empty()) break;
        if (options_.stop != nullptr && options_.stop->load() != 0) return std::nullopt;
        maintain();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (link_ == Link::down) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - now));
        }
        iterate(std::max(wait, std::chrono::milliseconds(1)));
    }
    Segment& front = queued_.front();
    const std::size_t left = front.samples.size() - front.taken;
    const std::size_t n = std::min(left, 2 * static_cast<std::size_t>(std::max(max_frames, 1)));
    out_.assign(front.samples.begin() + static_cast<std::ptrdiff_t>(front.taken),
                front.samples.begin() + static_cast<std::ptrdiff_t>(front.taken + n));
    front.taken += n;
    const SinkPath p = front.path;
    if (front.taken == front.samples.size()) queued_.pop_front();
    return Block{out_, p.rate, p.device, p.volume};
}

}  // namespace ovra::tool
