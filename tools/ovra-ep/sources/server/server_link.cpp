/*
 * Runs a PulseAudio connection on its own main loop and performs what the link machine decides.
 * Library callbacks note what happened in inputs_; handle() feeds those notes to the machine one
 * by one, carries out the returned actions and collects the events, and run_once() alternates
 * between this and the loop. Recorded audio takes another way: read() delivers the metered
 * stream's pieces at once, or holds pieces of all streams while a change is looked into, until
 * release() passes on those of the stream then metered. list_sinks() stands apart, with its own
 * loop and connection.
 */
#include "sources/server/server_link.h"

#include <pulse/mainloop-signal.h>
#include <pulse/pulseaudio.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "sources/sink_volume.h"

namespace ovra::tool {

namespace {

constexpr int32_t kFragmentMs = 200;  // the server sends a monitor in pieces of this
constexpr int32_t kMaxHeldSeconds = 2;  // what a stream holds at most while a change is looked into

// The port's type is handed on as the number the server sends.
static_assert(kVolumeNorm == PA_VOLUME_NORM);
// These equalities are what allows facts_of() to cast the server's port number straight to
// dose::PortType.
static_assert(static_cast<int>(dose::PortType::headphones) == PA_DEVICE_PORT_TYPE_HEADPHONES &&
              static_cast<int>(dose::PortType::hdmi) == PA_DEVICE_PORT_TYPE_HDMI &&
              static_cast<int>(dose::PortType::analog) == PA_DEVICE_PORT_TYPE_ANALOG);

// Copies what is needed into strings and vectors, because the library's pointers hold only during
// the callback that hands them over. A null name becomes an empty string.
SinkFacts facts_of(const pa_sink_info& info, bool pipewire) {
    SinkFacts f;
    f.name = info.name != nullptr ? info.name : "";
    f.monitor = info.monitor_source_name != nullptr ? info.monitor_source_name : "";
    f.rate = static_cast<int32_t>(info.sample_spec.rate);
    const auto prop = [&](const char* key) {
        const char* v = pa_proplist_gets(info.proplist, key);
        return std::string(v != nullptr ? v : "");
    };
    f.bus = prop(PA_PROP_DEVICE_BUS);
    f.bluetooth = f.bus == "bluetooth";
    f.form_factor = prop(PA_PROP_DEVICE_FORM_FACTOR);
    // A port type numbered above analog has no counterpart that the cast could name, so f.port
    // then keeps its initial value.
    if (info.active_port != nullptr && info.active_port->type <= static_cast<uint32_t>(dose::PortType::analog)) {
        f.port = static_cast<dose::PortType>(info.active_port->type);  // the same order as pa_device_port_type_t
    }
    // A Bluetooth device's address: PipeWire names it, PulseAudio's bluez
    // sinks have it as their device string.
    if (f.bluetooth) {
        for (const char* key : {"api.bluez5.address", "device.string"}) {
            if (const auto a = dose::normal_bluetooth_address(prop(key))) {
                f.bt_address = *a;
                break;
            }
        }
    }
    f.channel_volumes.assign(info.volume.values, info.volume.values + info.volume.channels);
    // The loudest channel stands for the sink. The library maps volume to gain by a cube: at half
    // of PA_VOLUME_NORM, volume is 0.5 and gain 0.125.
    const pa_volume_t v = pa_cvolume_max(&info.volume);
    f.volume = static_cast<double>(v) / PA_VOLUME_NORM;
    f.gain = pa_sw_volume_to_linear(v);
    f.muted = info.mute != 0;
    // A hardware volume never reaches the monitor; on PipeWire a software one
    // does only where the sink says so.
    const char* channel_volumes = pa_proplist_gets(info.proplist, "monitor.channel-volumes");
    // So a software volume on PulseAudio gives true, the same on PipeWire without the property
    // gives false, and a hardware volume gives false on both.
    f.monitor_has_volume = (info.flags & PA_SINK_HW_VOLUME_CTRL) == 0 &&
                           (!pipewire || (channel_volumes != nullptr && std::strcmp(channel_volumes, "true") == 0));
    return f;
}

}  // namespace

// Static functions, as the library takes plain function pointers and hands the object back as
// data. They queue their news instead of acting on it, because an action may close the very stream
// or connection the library is calling from; handle() acts later, outside the dispatch.
struct ServerLink::Callbacks {
    static void context_state(pa_context* c, void* data) {
        auto* self = static_cast<ServerLink*>(data);
        if (c != self->context_) return;
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY: {
                const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                      PA_SUBSCRIPTION_MASK_SERVER);
                // Queued ahead of any SubscribeFailed, since the machine passes that one on only
                // once it is up.
                self->inputs_.emplace_back(link::Connected{});
                // Unref gives back this side's reference to the operation; the request goes on and
                // subscribed() is still called.
                if (pa_operation* op = pa_context_subscribe(c, mask, &Callbacks::subscribed, self)) {
                    pa_operation_unref(op);
                } else {
                    self->inputs_.emplace_back(link::SubscribeFailed{self->reason()});
                }
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self->inputs_.emplace_back(link::ConnectionFailed{self->reason()});
                break;
            default:
                break;
        }
    }

    static void subscribed(pa_context* c, int success, void* data) {
        auto* self = static_cast<ServerLink*>(data);
        if (success == 0 && c == self->context_) self->inputs_.emplace_back(link::SubscribeFailed{self->reason()});
    }

    static void stop(pa_mainloop_api*, pa_signal_event*, int sig, void* data) {
        // Called by the main loop's dispatch and not inside the signal handler itself, so a plain
        // store will do.
        static_cast<ServerLink*>(data)->stop_signal_ = sig;
    }

    static void event(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* data) {
        auto* self = static_cast<ServerLink*>(data);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        // A new default sink, a sink's volume, a sink added or removed.
        if (c == self->context_ &&
            (facility == PA_SUBSCRIPTION_EVENT_SERVER || facility == PA_SUBSCRIPTION_EVENT_SINK)) {
            self->inputs_.emplace_back(link::Changed{});
            // From here on the pieces read are held, as the change may alter which stream is
            // metered or by what path. handle() releases them when no lookup is under way any
            // more.
            self->holding_ = true;
        }
    }

    static void server_info(pa_context* c, const pa_server_info* info, void* data) {
        auto* self = static_cast<ServerLink*>(data);
        // disconnect() empties lookup_, so an answer that belongs to an abandoned connection
        // matches nothing and is dropped.
        if (c != self->lookup_.context) return;
        if (info == nullptr) {
            self->inputs_.emplace_back(link::LookupFailed{self->reason()});
            return;
        }
        self->lookup_.result.server = info->server_name != nullptr ? info->server_name : "";
        self->lookup_.result.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        self->lookup_.result.sinks.clear();
        // Asked second, because sink_info() needs the server's name to tell whether a sink is
        // PipeWire's.
        pa_operation* op = pa_context_get_sink_info_list(c, &Callbacks::sink_info, self);
        if (op == nullptr) {
            self->inputs_.emplace_back(link::LookupFailed{self->reason()});
            return;
        }
        pa_operation_unref(op);
    }

    static void sink_info(pa_context* c, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<ServerLink*>(data);
        if (c != self->lookup_.context) return;
        // The library calls once for each sink with eol at zero, then once more with a positive
        // eol at the end or a negative one on error.
        if (eol < 0) {
            self->inputs_.emplace_back(link::LookupFailed{self->reason()});
        } else if (eol > 0) {
            // The machine gets the listing only when it is complete; a list broken off halfway
            // arrives as LookupFailed instead.
            self->inputs_.emplace_back(std::move(self->lookup_.result));
            self->lookup_ = {};
        } else {
            // PipeWire's PulseAudio server names itself in the form "PulseAudio (on PipeWire
            // ...)", hence a search within the name and not a comparison.
            const bool pipewire = self->lookup_.result.server.find("PipeWire") != std::string::npos;
            self->lookup_.result.sinks.push_back(facts_of(*info, pipewire));
        }
    }

    static void stream_state(pa_stream* s, void* data) {
        auto* stream = static_cast<Stream*>(data);
        switch (pa_stream_get_state(s)) {
            case PA_STREAM_READY:
                stream->link->inputs_.emplace_back(link::StreamReady{stream->key});
                break;
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                // The reason is taken now, because the connection's error number may be another by
                // the time the input is handled.
                stream->link->inputs_.emplace_back(link::StreamFailed{stream->key, stream->link->reason()});
                break;
            default:
                break;
        }
    }

    static void volume_set(pa_context* c, int success, void* data) {
        auto* asked = static_cast<VolumeAsked*>(data);
        ServerLink* self = asked->link;
        // Only marked here, as the sink's name is still read below; handle() erases answered
        // entries later.
        asked->answered = true;
        if (success == 0 && c == self->context_) {
            // Kept apart from inputs_, since the machine has no input for a refused volume;
            // handle() adds these straight to the events.
            self->volume_refusals_.emplace_back(link::VolumeRefused{asked->sink, self->reason()});
        }
    }

    static void read(pa_stream*, std::size_t, void* data) {
        auto* stream = static_cast<Stream*>(data);
        stream->link->read(*stream);
    }
};

// The machine is built from options_, so options_ has to be initialised before it, which the order
// of the members in the class decides.
ServerLink::ServerLink(Options options)
    : options_(std::move(options)), machine_({options_.sink, options_.overrides}) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) throw std::runtime_error("cannot start the sound server's event loop");
}

ServerLink::~ServerLink() {
    // The connection and the signal events both use the loop, so they have to go before it is
    // freed.
    disconnect();
    if (catching_signals_) pa_signal_done();  // the handlers before come back
    pa_mainloop_free(loop_);
}

void ServerLink::catch_stop_signals() {
    if (catching_signals_) return;
    if (pa_signal_init(pa_mainloop_get_api(loop_)) != 0) {
        throw std::runtime_error("cannot catch signals on the sound server's event loop");
    }
    // Set before the handlers are added, so that the destructor calls pa_signal_done() even if one
    // of them cannot be added and this throws.
    catching_signals_ = true;
    for (const int sig : {SIGINT, SIGTERM}) {
        if (pa_signal_new(sig, &Callbacks::stop, this) == nullptr) {
            throw std::runtime_error("cannot catch signal " + std::to_string(sig) +
                                     " on the sound server's event loop");
        }
    }
}

pa_mainloop_api* ServerLink::loop_api() const { return pa_mainloop_get_api(loop_); }

std::string ServerLink::reason() const {
    return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no connection";
}

void ServerLink::start() {
    // The machine's start gives actions but no events, so there is nothing else to collect from
    // it.
    for (const auto& a : machine_.start().actions) carry_out(a);
    handle();
}

void ServerLink::give_up(const std::string& reason) {
    const auto s = machine_.server();
    // Ends just an attempt still under way. The machine answers with Disconnect and a new
    // deadline, as for a failure the server reported; a connection that is up, or one already
    // down, is left alone.
    if (s == link::Server::connecting || s == link::Server::retrying) {
        inputs_.emplace_back(link::ConnectionFailed{reason});
        handle();
    }
}

// Returns the serial of the first lookup sure to be asked after the change, or nothing if the
// request was not sent. A refusal that comes later shows up among the events.
std::optional<uint64_t> ServerLink::set_sink_volume(const std::string& sink, const std::vector<uint32_t>& channels) {
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return std::nullopt;
    pa_cvolume v;
    pa_cvolume_init(&v);
    // Channels beyond the library's maximum are cut off and values above its highest volume
    // lowered to it. An empty list leaves zero channels, which the validity check below turns
    // away.
    v.channels = static_cast<uint8_t>(std::min<std::size_t>(channels.size(), PA_CHANNELS_MAX));
    for (uint8_t i = 0; i < v.channels; ++i) v.values[i] = std::min<uint32_t>(channels[i], PA_VOLUME_MAX);
    if (!pa_cvolume_valid(&v)) return std::nullopt;
    // The library keeps the bare pointer until it answers. Being held by unique_ptr, the entry
    // stays at its address when volumes_asked_ grows.
    auto asked = std::make_unique<VolumeAsked>(VolumeAsked{this, sink});
    pa_operation* op = pa_context_set_sink_volume_by_name(context_, sink.c_str(), &v, &Callbacks::volume_set, asked.get());
    if (op == nullptr) {
        volume_refusals_.emplace_back(link::VolumeRefused{sink, reason()});
        return std::nullopt;
    }
    pa_operation_unref(op);
    volumes_asked_.push_back(std::move(asked));
    // A lookup already under way may still show the old volume. With 4 asked so far, number 4 may
    // have been answered before the change, so the caller is to wait for 5.
    return lookups_asked_ + 1;
}

void ServerLink::set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings) {
    machine_.set_settings(std::move(settings));
    // Makes the machine look up again at once, which is when it takes the settings; if the server
    // is not up, the lookup after connecting does it.
    inputs_.emplace_back(link::Changed{});
    holding_ = true;  // what is recorded until the lookup goes on the new path
    handle();
}

void ServerLink::run_once(std::chrono::milliseconds timeout) {
    // Done before waiting, because the inputs already queued may set or clear the deadline the
    // wait depends on.
    handle();
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
    if (const auto due = machine_.due()) {
        const auto until = std::chrono::duration_cast<std::chrono::microseconds>(*due - std::chrono::steady_clock::now());
        // Wakes for the deadline if it comes first: due in 300 ms with a timeout of 1000 ms waits
        // 300 ms, and a deadline already past waits 0.
        wait = std::clamp(until, std::chrono::microseconds(0), wait);
    }
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<int64_t>(0, wait.count()))) >= 0 &&
        pa_mainloop_poll(loop_) >= 0) {
        pa_mainloop_dispatch(loop_);
    }
    // Sent on each pass, traffic or none, since a Tick is what makes the machine compare the time
    // with its deadline.
    inputs_.emplace_back(link::Tick{});
    handle();
}

// What the callbacks noted, through the link's states, and what they say done.
void ServerLink::handle() {
    // Carrying out an action can queue further inputs, a connection that fails at once for
    // example, so this goes on until nothing is left.
    while (!inputs_.empty()) {
        const link::Input input = std::move(inputs_.front());
        inputs_.pop_front();
        // Noted with its serial, so that a listing can be matched with the number
        // set_sink_volume() returned.
        if (const auto* found = std::get_if<link::LookedUp>(&input)) listings_.push_back({found->sinks, found->serial});
        const auto step = machine_.on(input, std::chrono::steady_clock::now());
        for (const auto& a : step.actions) carry_out(a);
        events_.insert(events_.end(), step.events.begin(), step.events.end());
    }
    // Waits until the queue is empty and the lookup over, because only then do metered_ and path_
    // tell where the held pieces belong.
    if (holding_ && machine_.lookup() == link::Lookup::idle) release();
    std::erase_if(volumes_asked_, [](const auto& a) { return a->answered; });
    for (auto refusals = std::exchange(volume_refusals_, {}); const auto& e : refusals) events_.push_back(e);
}

// Hands on the held pieces of the metered stream, oldest first and with the times they were
// captured, and drops those of the others. Held pieces take the path in force now, not the one at
// their capture.
void ServerLink::release() {
    holding_ = false;
    for (auto& [key, s] : streams_) {
        if (metered_ && *metered_ == key && options_.audio) {
            for (const Piece& p : s->held) deliver(p.samples.data(), p.samples.size(), key.rate, p.at);
        }
        s->held.clear();
        s->held_samples = 0;
    }
}

void ServerLink::deliver(const float* samples, std::size_t count, int32_t rate, double at) {
    // After a switch the new stream's pieces may overlap what the old one delivered. With the cut
    // at 10.0 s, a piece of 9600 frames from 9.9 s at 48000 Hz loses 4800 frames, or 9600 samples,
    // and goes on from 10.0 s.
    if (cut_) {
        const double before = *cut_ - at;
        if (before > 0) {
            const auto frames = std::min(count / 2, static_cast<std::size_t>(std::llround(before * rate)));
            samples += 2 * frames;
            count -= 2 * frames;
            at += static_cast<double>(frames) / rate;
        }
        // The piece lay wholly before the cut, so cut_ stays set for the next one.
        if (count == 0) return;
        cut_.reset();
    }
    if (count == 0 || !options_.audio) return;
    options_.audio(samples, count, path_, at);
    delivered_end_ = at + static_cast<double>(count / 2) / rate;
}

void ServerLink::carry_out(const link::Action& action) {
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, link::Connect>) {
                connect();
            } else if constexpr (std::is_same_v<T, link::Disconnect>) {
                disconnect();
            } else if constexpr (std::is_same_v<T, link::LookUp>) {
                look_up();
            } else if constexpr (std::is_same_v<T, link::OpenStream>) {
                open_stream(a.key);
            } else if constexpr (std::is_same_v<T, link::CloseStream>) {
                close_stream(a.key);
            } else {
                // Marks where the old stream's audio ended. This needs Meter to come before the
                // old stream's CloseStream, as the machine orders them: close_stream() clears
                // metered_, and then no cut would be set.
                if (metered_ && a.key && *a.key != *metered_) cut_ = delivered_end_;
                metered_ = a.key;
                path_ = a.path;
            }
        },
        action);
}

void ServerLink::connect() {
    // Lets go of whatever an earlier attempt left, so there is one context at a time.
    disconnect();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "ovra-ep");
    if (context_ == nullptr) throw std::runtime_error("cannot create a sound server connection");
    pa_context_set_state_callback(context_, &Callbacks::context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Queued like any other failure, so the machine plans the next attempt. The flag above
        // keeps the library from starting a server of its own.
        inputs_.emplace_back(link::ConnectionFailed{reason()});
        return;
    }
    pa_context_set_subscribe_callback(context_, &Callbacks::event, this);
}

void ServerLink::disconnect() {
    while (!streams_.empty()) close_stream(streams_.begin()->first);
    metered_.reset();
    lookup_ = {};
    holding_ = false;
    if (context_ == nullptr) return;
    // Callbacks come off first: disconnecting ends in the terminated state, which context_state()
    // would otherwise queue as a ConnectionFailed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    volumes_asked_.clear();  // their operations went with the connection, unanswered
}

void ServerLink::look_up() {
    if (context_ == nullptr) return;
    // The context is kept with the lookup so that its answers can be told from those of another
    // connection. The serial counts requests, including one that fails right below.
    lookup_ = {context_, {}};
    lookup_.result.serial = ++lookups_asked_;
    pa_operation* op = pa_context_get_server_info(context_, &Callbacks::server_info, this);
    if (op == nullptr) {
        inputs_.emplace_back(link::LookupFailed{reason()});
        return;
    }
    pa_operation_unref(op);
}

void ServerLink::open_stream(const link::StreamKey& key) {
    if (context_ == nullptr || streams_.count(key) != 0) return;
    // On the heap, because the library keeps its address as the callbacks' data while the owning
    // pointer moves into streams_.
    auto s = std::make_unique<Stream>(Stream{this, key, nullptr, {}, 0});
    // The server converts to this format, whatever the sink plays. The code that follows relies on
    // it: two interleaved floats make one frame.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(key.rate), 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    s->stream = pa_stream_new(context_, "hearing-exposure meter", &spec, &map);
    if (s->stream == nullptr) {
        inputs_.emplace_back(link::StreamFailed{key, reason()});
        return;
    }
    pa_stream_set_state_callback(s->stream, &Callbacks::stream_state, s.get());
    pa_stream_set_read_callback(s->stream, &Callbacks::read, s.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice for all but the fragment
    // In bytes: 48000 Hz gives 48 * 200 * 2 * 4 = 76800. At 44100 Hz the division rounds down to
    // 44 and gives 70400, still whole frames of 8 bytes.
    attr.fragsize = static_cast<uint32_t>(key.rate / 1000 * kFragmentMs * 2 * sizeof(float));
    // The server may fit its latency to the fragment, may not move the recording to another
    // source, which would make the key untrue, and may still suspend an idle sink despite it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    const bool failed = pa_stream_connect_record(s->stream, key.monitor.c_str(), &attr, flags) < 0;
    // Stored even when connecting failed, so that the CloseStream which answers StreamFailed finds
    // the stream and releases it.
    streams_.emplace(key, std::move(s));
    if (failed) inputs_.emplace_back(link::StreamFailed{key, reason()});
}

void ServerLink::close_stream(const link::StreamKey& key) {
    const auto it = streams_.find(key);
    if (it == streams_.end()) return;
    pa_stream* s = it->second->stream;
    if (s != nullptr) {
        // Without this, closing the stream on purpose would be reported as a StreamFailed.
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
    // Compared before the erase, since key may be a reference to the map's own key, as it is when
    // disconnect() calls this.
    if (metered_ == key) metered_.reset();
    streams_.erase(it);
}

void ServerLink::read(Stream& s) {
    const bool metered = metered_ && *metered_ == s.key;
    // Takes all pieces that are waiting, until the library reports a length of 0.
    for (;;) {
        const void* bytes = nullptr;
        std::size_t length = 0;
        if (pa_stream_peek(s.stream, &bytes, &length) < 0 || length == 0) return;
        // A hole (no data, a length) is audio the server did not keep: skipped.
        // A stream on standby records only so that it is ready when chosen.
        if (bytes != nullptr && (metered || holding_)) {
            const auto* samples = static_cast<const float*>(bytes);
            const std::size_t count = length / sizeof(float);
            // The piece was captured over the time it lasts, up to now.
            const double at = options_.clock() - static_cast<double>(count / 2) / s.key.rate;
            if (holding_) {
                s.held.push_back({{samples, samples + count}, at});
                s.held_samples += count;
                // Past the limit the oldest pieces go first. At 48000 Hz it is 192000 samples, ten
                // pieces of 200 ms; an eleventh pushes the first one out.
                while (s.held_samples > static_cast<std::size_t>(2 * kMaxHeldSeconds * s.key.rate)) {
                    s.held_samples -= s.held.front().samples.size();
                    s.held.pop_front();
                }
            } else {
                deliver(samples, count, s.key.rate, at);
            }
        }
        // Due for holes and unused pieces too: peek returns the same piece until it is dropped,
        // and the loop would not end.
        pa_stream_drop(s.stream);
    }
}

namespace {

// The one query of list_sinks: the server's facts, then its sinks.
struct SinkQuery {
    pa_context* context = nullptr;
    link::LookedUp result;
    // Set when the sink list has ended, not at its first entry, so a partial list is not returned
    // as a result.
    bool done = false;
    std::string failed;  // the server's reason, when it did not answer

    static void state(pa_context* c, void* data) {
        auto* q = static_cast<SinkQuery*>(data);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) {
            if (pa_operation* op = pa_context_get_server_info(c, &SinkQuery::server, q)) pa_operation_unref(op);
        } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            if (!q->done) q->failed = pa_strerror(pa_context_errno(c));
        }
    }
    static void server(pa_context* c, const pa_server_info* info, void* data) {
        auto* q = static_cast<SinkQuery*>(data);
        if (info == nullptr) {
            q->failed = pa_strerror(pa_context_errno(c));
            return;
        }
        q->result.server = info->server_name != nullptr ? info->server_name : "";
        q->result.default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
        // The second of two chained requests: the name stored above is needed by sink() for each
        // entry.
        if (pa_operation* op = pa_context_get_sink_info_list(c, &SinkQuery::sink, q)) pa_operation_unref(op);
    }
    static void sink(pa_context* c, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<SinkQuery*>(data);
        if (eol < 0) {
            q->failed = pa_strerror(pa_context_errno(c));
        } else if (eol > 0) {
            q->done = true;
        } else {
            q->result.sinks.push_back(facts_of(*info, q->result.server.find("PipeWire") != std::string::npos));
        }
    }
};

}  // namespace

// Blocks until the list is complete, an error comes or the timeout has passed, and throws
// std::runtime_error in the last two cases.
link::LookedUp list_sinks(std::chrono::milliseconds timeout) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) throw std::runtime_error("cannot start the sound server's event loop");
    SinkQuery q;
    q.context = pa_context_new(pa_mainloop_get_api(loop), "ovra-ep");
    if (q.context == nullptr) {
        pa_mainloop_free(loop);
        throw std::runtime_error("cannot create a sound server connection");
    }
    pa_context_set_state_callback(q.context, &SinkQuery::state, &q);
    if (pa_context_connect(q.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // With a reason set the loop below is skipped, but the cleanup after it still runs.
        q.failed = pa_strerror(pa_context_errno(q.context));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!q.done && q.failed.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            q.failed = "no answer within " + std::to_string(timeout.count() / 1000) + " s";
            break;
        }
        // Waits at most 100 ms a turn, in microseconds: 3000 ms left gives 100000, 40 ms left
        // gives 40000, so the deadline is checked often.
        if (pa_mainloop_prepare(loop, static_cast<int>(std::min<int64_t>(left.count(), 100) * 1000)) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            q.failed = "the event loop failed";
        }
    }
    // Otherwise the disconnect below would call state() once more, and that would replace the
    // reason noted in q.failed.
    pa_context_set_state_callback(q.context, nullptr, nullptr);
    pa_context_disconnect(q.context);
    pa_context_unref(q.context);
    pa_mainloop_free(loop);
    // Thrown only after the context and the loop are freed, as nothing else would free them.
    if (!q.done) throw std::runtime_error("cannot reach the sound server: " + q.failed);
    // The move is spelled out because a member of a local object is not moved on return by itself.
    return std::move(q.result);
}

}  // namespace ovra::tool
