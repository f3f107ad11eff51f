#include "sources/server/graph_calls.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace ovra::tool {

// What one call waits for, and what its callbacks found.
struct GraphCalls::Waiter {
    bool done = false;
    bool ok = true;
    uint32_t index = PA_INVALID_INDEX;
    std::string text;
    std::vector<Sink> sinks;
    std::vector<Module> modules;
    std::vector<Stream> streams;

    static void success(pa_context*, int ok, void* data) {
        auto* w = static_cast<Waiter*>(data);
        w->ok = ok != 0;
        w->done = true;
    }
    static void index_of(pa_context*, uint32_t index, void* data) {
        auto* w = static_cast<Waiter*>(data);
        w->index = index;
        w->ok = index != PA_INVALID_INDEX;
        w->done = true;
    }
    static void server(pa_context*, const pa_server_info* info, void* data) {
        auto* w = static_cast<Waiter*>(data);
        w->ok = info != nullptr;
        if (info != nullptr && info->default_sink_name != nullptr) w->text = info->default_sink_name;
        w->done = true;
    }
    // The end of a list, or a failure in it.
    static bool ended(Waiter* w, int eol) {
        if (eol == 0) return false;
        w->ok = eol > 0;
        w->done = true;
        return true;
    }
    static void sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* w = static_cast<Waiter*>(data);
        if (ended(w, eol) || info == nullptr) return;
        w->sinks.push_back({info->index, info->name != nullptr ? info->name : "",
                            info->description != nullptr ? info->description : ""});
    }
    static void module(pa_context*, const pa_module_info* info, int eol, void* data) {
        auto* w = static_cast<Waiter*>(data);
        if (ended(w, eol) || info == nullptr) return;
        w->modules.push_back({info->index, info->name != nullptr ? info->name : "",
                              info->argument != nullptr ? info->argument : ""});
    }
    static void input(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* w = static_cast<Waiter*>(data);
        if (ended(w, eol) || info == nullptr) return;
        w->streams.push_back({info->index, info->sink, info->owner_module});
    }
};

namespace {

struct Connecting {
    bool ready = false;
    bool failed = false;
    static void state(pa_context* c, void* data) {
        auto* s = static_cast<Connecting*>(data);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) s->ready = true;
        if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) s->failed = true;
    }
};

}  // namespace

GraphCalls::GraphCalls(std::chrono::milliseconds timeout) : timeout_(timeout) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) throw CallFailed("cannot start an event loop for the sound server");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "ovra-ep");
    if (context_ == nullptr) {
        pa_mainloop_free(loop_);
        throw CallFailed("cannot create a sound server connection");
    }
    Connecting c;
    pa_context_set_state_callback(context_, &Connecting::state, &c);
    const auto end = std::chrono::steady_clock::now() + timeout_;
    std::string failure;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) failure = reason();
    while (failure.empty() && !c.ready) {
        if (c.failed) {
            failure = reason();
        } else if (std::chrono::steady_clock::now() >= end) {
            failure = "no answer from the sound server";
        } else if (!turn()) {
            failure = "the event loop failed";
        }
    }
    pa_context_set_state_callback(context_, nullptr, nullptr);
    if (!failure.empty()) {
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
        throw CallFailed(failure);
    }
}

GraphCalls::~GraphCalls() {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_mainloop_free(loop_);
}

bool GraphCalls::turn() {
    // Blocks for at most a few milliseconds, so a wait's end is kept.
    return pa_mainloop_prepare(loop_, 5000) >= 0 && pa_mainloop_poll(loop_) >= 0 && pa_mainloop_dispatch(loop_) >= 0;
}

std::string GraphCalls::reason() const { return pa_strerror(pa_context_errno(context_)); }

void GraphCalls::await(pa_operation* op, const bool& done, const char* what) {
    if (op == nullptr) throw CallFailed(std::string(what) + ": " + reason());
    const auto end = std::chrono::steady_clock::now() + timeout_;
    while (!done) {
        if (std::chrono::steady_clock::now() >= end) {
            pa_operation_cancel(op);
            pa_operation_unref(op);
            throw CallFailed(std::string(what) + ": no answer from the sound server");
        }
        if (!turn()) {
            pa_operation_unref(op);
            throw CallFailed(std::string(what) + ": the event loop failed");
        }
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            pa_operation_unref(op);
            throw CallFailed(std::string(what) + ": " + reason());
        }
    }
    pa_operation_unref(op);
}

std::string GraphCalls::default_sink() {
    Waiter w;
    await(pa_context_get_server_info(context_, &Waiter::server, &w), w.done, "the server's default sink");
    if (!w.ok) throw CallFailed("the server's default sink: " + reason());
    return w.text;
}

std::vector<GraphCalls::Sink> GraphCalls::sinks() {
    Waiter w;
    await(pa_context_get_sink_info_list(context_, &Waiter::sink, &w), w.done, "the list of sinks");
    if (!w.ok) throw CallFailed("the list of sinks: " + reason());
    return std::move(w.sinks);
}

std::vector<GraphCalls::Module> GraphCalls::modules() {
    Waiter w;
    await(pa_context_get_module_info_list(context_, &Waiter::module, &w), w.done, "the list of modules");
    if (!w.ok) throw CallFailed("the list of modules: " + reason());
    return std::move(w.modules);
}

std::vector<GraphCalls::Stream> GraphCalls::sink_inputs() {
    Waiter w;
    await(pa_context_get_sink_input_info_list(context_, &Waiter::input, &w), w.done, "the list of streams");
    if (!w.ok) throw CallFailed("the list of streams: " + reason());
    return std::move(w.streams);
}

uint32_t GraphCalls::load_module(const std::string& name, const std::string& argument) {
    Waiter w;
    await(pa_context_load_module(context_, name.c_str(), argument.c_str(), &Waiter::index_of, &w), w.done,
          name.c_str());
    if (!w.ok) throw CallFailed(name + ": " + reason());
    return w.index;
}

void GraphCalls::unload_module(uint32_t index) {
    Waiter w;
    await(pa_context_unload_module(context_, index, &Waiter::success, &w), w.done, "unloading a module");
    if (!w.ok) throw CallFailed("unloading module " + std::to_string(index) + ": " + reason());
}

void GraphCalls::move_sink_input(uint32_t stream, const std::string& sink) {
    Waiter w;
    await(pa_context_move_sink_input_by_name(context_, stream, sink.c_str(), &Waiter::success, &w), w.done,
          "moving a stream");
    if (!w.ok) throw CallFailed("moving stream " + std::to_string(stream) + " to " + sink + ": " + reason());
}

void GraphCalls::set_default_sink(const std::string& sink) {
    Waiter w;
    await(pa_context_set_default_sink(context_, sink.c_str(), &Waiter::success, &w), w.done, "the default sink");
    if (!w.ok) throw CallFailed("making " + sink + " the default: " + reason());
}

void GraphCalls::set_sink_mute(const std::string& sink, bool mute) {
    Waiter w;
    await(pa_context_set_sink_mute_by_name(context_, sink.c_str(), mute ? 1 : 0, &Waiter::success, &w), w.done,
          "muting a sink");
    if (!w.ok) throw CallFailed((mute ? "muting " : "unmuting ") + sink + ": " + reason());
}

}  // namespace ovra::tool
