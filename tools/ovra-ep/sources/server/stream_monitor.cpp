// Each stream of the followed sink recorded through its own monitor: the
// server's streams and sinks looked up at every change it reports, a
// recording opened for each stream on the sink and closed when it goes.
#include "sources/server/stream_monitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "sources/server/sink_path.h"

namespace ovra::tool {

namespace {

constexpr int32_t kFragmentMs = 200;     // a stream's monitor comes in pieces of this, as the sink's
constexpr double kRetrySeconds = 2.0;    // a lost connection is tried again after this
// Each stream is recorded at this rate, the server resampling: half the work
// of 48 kHz, and the A-weighted energy that a band to 12 kHz leaves out is a
// small part of any programme's (the weighting is -4.3 dB at 12.5 kHz, where
// music has little left), the same part of every stream's.
constexpr int32_t kStreamRate = 24000;

// Only the first v.channels entries of the fixed array are in use.
std::vector<uint32_t> channels_of(const pa_cvolume& v) { return {v.values, v.values + v.channels}; }

}  // namespace

// An empty name counts as unset, so the binary's name is tried next.
std::string app_name(const char* name, const char* binary) {
    if (name != nullptr && *name != '\0') return name;
    if (binary != nullptr && *binary != '\0') return binary;
    return "unknown";
}

// The context callbacks get the StreamMonitor as data, the stream callbacks their Recording. That
// pointer must stay valid until close() has detached them.
struct StreamMonitor::Callbacks {
    static void context_state(pa_context* c, void* data) {
        auto* self = static_cast<StreamMonitor*>(data);
        // A context that has been replaced must not touch the state of the current one.
        if (c != self->context_) return;
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                self->ready_ = true;
                const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK);
                // Subscribed before the first lookup is asked for, so a change that comes after
                // the lookup is still reported.
                if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
                self->look_up();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self->ready_ = false;
                // A retry already planned keeps its time.
                if (!self->retry_at_) self->retry_at_ = self->options_.clock() + kRetrySeconds;
                break;
            default:
                break;
        }
    }

    static void event(pa_context* c, pa_subscription_event_type_t, uint32_t, void* data) {
        auto* self = static_cast<StreamMonitor*>(data);
        // The kind of event does not matter: additions, changes and removals are all found by
        // comparing a fresh lookup with the recordings.
        if (c == self->context_) self->look_up();
    }

    static void sink_info(pa_context* c, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<StreamMonitor*>(data);
        if (c != self->context_) return;
        // The list failed: this lookup ends without looked_up(), so the recordings stay as they
        // were.
        if (eol < 0) {
            self->looking_ = false;
            return;
        }
        // The end of the sinks. The streams are asked for only now, so that sinks_ is full when
        // looked_up() matches them; looking_ stays set across both requests.
        if (eol > 0) {
            if (pa_operation* op = pa_context_get_sink_input_info_list(c, &Callbacks::input_info, self)) {
                pa_operation_unref(op);
            } else {
                self->looking_ = false;
            }
            return;
        }
        // Keyed by index, because a stream names its sink by index.
        self->sinks_[info->index] = {info->name != nullptr ? info->name : "",
                                     info->monitor_source_name != nullptr ? info->monitor_source_name : ""};
    }

    static void input_info(pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
        auto* self = static_cast<StreamMonitor*>(data);
        if (c != self->context_) return;
        if (eol < 0) {
            self->looking_ = false;
            return;
        }
        if (eol > 0) {
            self->looked_up();
            return;
        }
        StreamFacts f;
        f.index = info->index;
        f.app = app_name(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME),
                         pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY));
        f.channel_volumes = channels_of(info->volume);
        f.muted = info->mute != 0;
        self->inputs_.push_back(std::move(f));
        // Kept in step with inputs_: entry i is the sink of stream i.
        self->input_sinks_.push_back(info->sink);
    }

    static void stream_state(pa_stream* s, void* data) {
        auto* r = static_cast<Recording*>(data);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            r->monitor->failed_.insert(r->facts.index);  // not opened again
            // Nothing is closed here. The recording goes later, in looked_up() or disconnect(), so
            // r outlives its own callback.
            r->monitor->look_up();
        }
    }

    static void read(pa_stream*, std::size_t, void* data) {
        auto* r = static_cast<Recording*>(data);
        r->monitor->read(*r);
    }
};

StreamMonitor::StreamMonitor(Options options) : options_(std::move(options)) { connect(); }

StreamMonitor::~StreamMonitor() { disconnect(); }

// Without a ready connection only the name is kept, and the lookup made on connecting uses it.
// Streams refused before get a new chance, and recordings on the old sink are closed once the
// lookup is done.
void StreamMonitor::follow(const std::string& sink) {
    if (sink == sink_) return;
    sink_ = sink;
    failed_.clear();
    look_up();
}

void StreamMonitor::tick(double now) {
    if (retry_at_ && now >= *retry_at_) {
        // Cleared before connecting, because connect() sets a new time when it fails at once.
        retry_at_.reset();
        connect();
    }
}

// Only the streams being recorded: one whose recording was refused is not among them.
std::vector<StreamFacts> StreamMonitor::streams() const {
    std::vector<StreamFacts> all;
    for (const auto& [index, r] : recording_) all.push_back(r->facts);
    return all;
}

// True means that the request was sent, not that the server accepted it, as no callback waits for
// the answer.
bool StreamMonitor::set_volume(uint32_t index, const std::vector<uint32_t>& channels) {
    if (context_ == nullptr || !ready_) return false;
    pa_cvolume v;
    pa_cvolume_init(&v);
    // The cap keeps the loop below within the fixed array of PA_CHANNELS_MAX values.
    v.channels = static_cast<uint8_t>(std::min<std::size_t>(channels.size(), PA_CHANNELS_MAX));
    for (uint8_t i = 0; i < v.channels; ++i) v.values[i] = std::min<uint32_t>(channels[i], PA_VOLUME_MAX);
    // An empty list of channels is turned down here, since a volume of zero channels is not valid.
    if (!pa_cvolume_valid(&v)) return false;
    pa_operation* op = pa_context_set_sink_input_volume(context_, index, &v, nullptr, nullptr);
    if (op == nullptr) return false;
    pa_operation_unref(op);
    return true;
}

// Starts afresh each time: recordings belong to a context and cannot be carried over to a new one.
// The loop is the caller's and is only borrowed.
void StreamMonitor::connect() {
    disconnect();
    context_ = pa_context_new(options_.loop, "ovra-ep stream meter");
    if (context_ == nullptr) {
        retry_at_ = options_.clock() + kRetrySeconds;
        return;
    }
    pa_context_set_state_callback(context_, &Callbacks::context_state, this);
    pa_context_set_subscribe_callback(context_, &Callbacks::event, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        retry_at_ = options_.clock() + kRetrySeconds;
    }
}

void StreamMonitor::disconnect() {
    while (!recording_.empty()) close(recording_.begin()->first);
    ready_ = false;
    // The answer to a lookup under way will no longer be taken. Left set, this would make each
    // later look_up() wait for it.
    looking_ = false;
    look_again_ = false;
    if (context_ == nullptr) return;
    // Detached first, or the end of the context would be taken for a lost connection and plan a
    // retry.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// The sinks, then the streams; one lookup at a time, another after it when
// a change came meanwhile.
void StreamMonitor::look_up() {
    if (context_ == nullptr || !ready_) return;
    if (looking_) {
        // Five changes during one lookup lead to a single further lookup, not five.
        look_again_ = true;
        return;
    }
    // The callbacks add entries one by one, so the lists must start empty.
    sinks_.clear();
    inputs_.clear();
    input_sinks_.clear();
    pa_operation* op = pa_context_get_sink_info_list(context_, &Callbacks::sink_info, this);
    if (op == nullptr) return;
    pa_operation_unref(op);
    // Set only once the request is out; after a failed request the next change can ask again.
    looking_ = true;
}

// Recordings for the streams on the followed sink, and no others; where an
// ear limiter's protected sink is in front of it, the streams on that one
// (the sink's own stream is then the limiter's, which is no application).
void StreamMonitor::looked_up() {
    // Cleared first, so that the look_up() at the end can start a new request.
    looking_ = false;
    std::set<uint32_t> wanted;
    std::string target = sink_;
    if (!sink_.empty()) {
        const std::string in_front = protected_name(sink_);
        for (const auto& [index, info] : sinks_) {
            // With "usb" followed and "usb.protected" present, the target is "usb.protected", and
            // streams directly on "usb" are not recorded.
            if (info.name == in_front) target = in_front;
        }
    }
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const auto sink = sinks_.find(input_sinks_[i]);
        // With no sink followed nothing is wanted, so the loop further down closes every
        // recording. A stream whose sink is not in the list is passed over too.
        if (target.empty() || sink == sinks_.end() || sink->second.name != target) continue;
        StreamFacts& f = inputs_[i];
        f.sink = sink->second.name;
        if (failed_.count(f.index) != 0) continue;
        wanted.insert(f.index);
        const auto it = recording_.find(f.index);
        // Same stream, sink and application: the recording runs on unbroken and only its facts are
        // renewed. Otherwise it is closed and opened anew, since it is tied to one sink's monitor.
        if (it != recording_.end() && it->second->facts.sink == f.sink && it->second->facts.app == f.app) {
            it->second->facts = f;  // its volume, say
        } else {
            close(f.index);
            open(f, sink->second);
        }
    }
    for (auto it = recording_.begin(); it != recording_.end();) {
        // The iterator moves on before close() erases the entry it pointed to.
        const uint32_t index = (it++)->first;
        if (wanted.count(index) == 0) close(index);
    }
    // Streams refused and since ended are forgotten.
    std::erase_if(failed_, [&](uint32_t index) {
        return std::none_of(inputs_.begin(), inputs_.end(), [&](const StreamFacts& f) { return f.index == index; });
    });
    // Must stay last: look_up() clears the lists used above.
    if (std::exchange(look_again_, false)) look_up();
}

// On success the recording is owned by recording_. The two early returns leave failed_ alone, so
// those streams are tried again at the next lookup, while a refused connect is remembered.
void StreamMonitor::open(const StreamFacts& facts, const SinkInfo& sink) {
    const int32_t rate = kStreamRate;
    auto r = std::make_unique<Recording>(Recording{this, facts, rate, nullptr});
    // Two channels whatever the stream has; the server converts.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate), 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    r->stream = pa_stream_new(context_, "hearing-exposure meter, one stream", &spec, &map);
    if (r->stream == nullptr) return;
    // Has to be set before the stream is connected; it narrows the recording from the sink's whole
    // mix to this one stream.
    if (pa_stream_set_monitor_stream(r->stream, facts.index) < 0) {
        pa_stream_unref(r->stream);
        return;
    }
    // The callbacks keep the Recording's address, which stays the same when its unique_ptr moves
    // into the map.
    pa_stream_set_state_callback(r->stream, &Callbacks::stream_state, r.get());
    pa_stream_set_read_callback(r->stream, &Callbacks::read, r.get());
    pa_buffer_attr attr;
    // All bits set is the protocol's "server's default" for each field; only the fragment size is
    // then chosen.
    std::memset(&attr, 0xff, sizeof attr);
    // 24 frames a millisecond * 200 ms * 2 channels * 4 bytes = 38400 bytes.
    attr.fragsize = static_cast<uint32_t>(rate / 1000 * kFragmentMs * 2 * sizeof(float));
    // The recording must not be moved to another source, and it does not keep an idle sink from
    // suspending.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(r->stream, sink.monitor.c_str(), &attr, flags) < 0) {
        // r is destroyed on return, so the stream must not call back with its address.
        pa_stream_set_state_callback(r->stream, nullptr, nullptr);
        pa_stream_set_read_callback(r->stream, nullptr, nullptr);
        pa_stream_unref(r->stream);
        failed_.insert(facts.index);
        return;
    }
    recording_.emplace(facts.index, std::move(r));
}

// An index that is not recorded is ignored, which looked_up() relies on for new streams.
void StreamMonitor::close(uint32_t index) {
    const auto it = recording_.find(index);
    if (it == recording_.end()) return;
    pa_stream* s = it->second->stream;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // A stream that has already failed or ended has nothing to disconnect, only its reference to
    // give up.
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(s);
    pa_stream_unref(s);
    recording_.erase(it);
    // Told last, when the recording is already out of the map. The index is a copy, so erasing the
    // entry does not affect it.
    if (options_.gone) options_.gone(index);
}

// Empties the stream's buffer, as several pieces may be waiting at one callback.
void StreamMonitor::read(Recording& r) {
    for (;;) {
        const void* bytes = nullptr;
        std::size_t length = 0;
        // A length of 0 means that the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(r.stream, &bytes, &length) < 0 || length == 0) return;
        // No bytes but a length above 0 is a hole in the recording: no audio is handed on for it,
        // but it must still be dropped.
        if (bytes != nullptr && options_.audio) {
            const auto* samples = static_cast<const float*>(bytes);
            const std::size_t count = length / sizeof(float);
            // The clock's time now is taken as the piece's end: 9600 samples are 4800 frames, so
            // at 24000 Hz the piece began 0.2 s earlier.
            const double at = options_.clock() - static_cast<double>(count / 2) / r.rate;
            options_.audio(r.facts, samples, count, r.rate, at);
        }
        // Frees the piece just peeked at; without it the next peek would return the same one. The
        // samples are therefore valid only during the audio call.
        pa_stream_drop(r.stream);
    }
}

}  // namespace ovra::tool
