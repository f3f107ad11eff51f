#include "sources/server/level_tap.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ovra::tool {

namespace {
constexpr uint32_t kRate = 48000;  // what the energies are compared at, either side alike
constexpr uint32_t kFragmentMs = 100;
}  // namespace

struct LevelTap::Callbacks {
    static void context_state(pa_context* c, void* data) {
        auto* s = static_cast<Stream*>(data);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) {
            s->tap->record(*s);
        } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            s->failed = true;
        }
    }
    static void stream_state(pa_stream* p, void* data) {
        auto* s = static_cast<Stream*>(data);
        const pa_stream_state_t st = pa_stream_get_state(p);
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) s->failed = true;
    }
    static void read(pa_stream* p, std::size_t, void* data) {
        auto* s = static_cast<Stream*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(p, &bytes, &length) < 0 || length == 0) return;
            if (bytes != nullptr) {  // a hole is skipped
                const auto* samples = static_cast<const float*>(bytes);
                const std::size_t count = length / sizeof(float);
                double sum = 0;
                for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
                s->energy.sum_squares += sum;
                s->energy.frames += count / 2;
            }
            pa_stream_drop(p);
        }
    }
};

LevelTap::LevelTap() {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) throw std::runtime_error("cannot start an event loop for the sound server");
}

LevelTap::~LevelTap() {
    while (!streams_.empty()) close(streams_.begin()->first);
    pa_mainloop_free(loop_);
}

// Each monitor on a connection of its own: PipeWire's pulse server feeds a
// client's second record stream of a filter's monitor no further than its
// first fragment.
void LevelTap::open(const std::string& monitor) {
    if (streams_.count(monitor) != 0) return;
    auto s = std::make_unique<Stream>();
    s->tap = this;
    s->monitor = monitor;
    s->context = pa_context_new(pa_mainloop_get_api(loop_), "ovra-ep limiter levels");
    if (s->context == nullptr) return;
    pa_context_set_state_callback(s->context, &Callbacks::context_state, s.get());
    if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) s->failed = true;
    streams_.emplace(monitor, std::move(s));
}

void LevelTap::record(Stream& s) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    s.stream = pa_stream_new(s.context, "limiter levels", &spec, &map);
    if (s.stream == nullptr) {
        s.failed = true;
        return;
    }
    pa_stream_set_state_callback(s.stream, &Callbacks::stream_state, &s);
    pa_stream_set_read_callback(s.stream, &Callbacks::read, &s);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice for all but the fragment
    attr.fragsize = kRate / 1000 * kFragmentMs * 2 * sizeof(float);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(s.stream, s.monitor.c_str(), &attr, flags) < 0) s.failed = true;
}

void LevelTap::close(const std::string& monitor) {
    const auto it = streams_.find(monitor);
    if (it == streams_.end()) return;
    Stream& s = *it->second;
    if (s.stream != nullptr) {
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_set_read_callback(s.stream, nullptr, nullptr);
        const pa_stream_state_t st = pa_stream_get_state(s.stream);
        if (st == PA_STREAM_READY || st == PA_STREAM_CREATING) pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
    }
    if (s.context != nullptr) {
        pa_context_set_state_callback(s.context, nullptr, nullptr);
        pa_context_disconnect(s.context);
        pa_context_unref(s.context);
    }
    streams_.erase(it);
}

void LevelTap::watch(const std::set<std::string>& monitors) {
    std::vector<std::string> gone;
    for (const auto& [m, s] : streams_) {
        if (monitors.count(m) == 0 || s->failed) gone.push_back(m);
    }
    for (const std::string& m : gone) close(m);
    for (const std::string& m : monitors) open(m);
}

void LevelTap::run_once() {
    if (streams_.empty()) return;
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

std::map<std::string, LevelTap::Energy> LevelTap::take() {
    std::map<std::string, Energy> out;
    for (auto& [m, s] : streams_) out[m] = std::exchange(s->energy, {});
    return out;
}

}  // namespace ovra::tool
