/*
 * Keeps one flag that says whether a playback stream was added or changed. changed() drives
 * everything: it connects when there is no working connection, dispatches what is pending, then
 * reads and clears the flag. The callbacks run inside that dispatch and only set flags or
 * subscribe.
 */
#include "sources/server/stream_events.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>
#include <utility>

namespace ovra::tool {

struct StreamEvents::Callbacks {
    static void state(pa_context* c, void* data) {
        auto* self = static_cast<StreamEvents*>(data);
        const pa_context_state_t st = pa_context_get_state(c);
        if (st == PA_CONTEXT_READY) {
            if (pa_operation* op = pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
        } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
            // Only noted here; the next changed() replaces the context, outside its own callback.
            self->failed_ = true;
        }
    }
    static void event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A stream's removal does not count as a change.
        if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
            static_cast<StreamEvents*>(data)->changed_ = true;
        }
    }
};

StreamEvents::StreamEvents() {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) throw std::runtime_error("cannot start an event loop for the sound server");
}

StreamEvents::~StreamEvents() {
    // The context runs on the loop, so it has to go first.
    disconnect();
    pa_mainloop_free(loop_);
}

void StreamEvents::connect() {
    disconnect();
    failed_ = false;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "ovra-ep streams");
    if (context_ == nullptr) {
        failed_ = true;
        return;
    }
    pa_context_set_state_callback(context_, &Callbacks::state, this);
    pa_context_set_subscribe_callback(context_, &Callbacks::event, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) failed_ = true;
}

void StreamEvents::disconnect() {
    if (context_ == nullptr) return;
    // Disconnecting ends the context, which the state callback would otherwise note as a failure.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool StreamEvents::changed() {
    if (context_ == nullptr || failed_) connect();
    // Zero means do not block; the loop ends when nothing was dispatched or on an error, which is
    // negative.
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
    return std::exchange(changed_, false);
}

}  // namespace ovra::tool
