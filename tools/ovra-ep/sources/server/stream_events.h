// Whether the sound server's playback streams have changed (one come, or
// moved to another sink), on a connection of its own over the PulseAudio
// protocol, its loop turned without waiting from the caller's thread. A
// connection lost is made again at the next turn.
#pragma once

struct pa_mainloop;
struct pa_context;

namespace ovra::tool {

class StreamEvents {
public:
    StreamEvents();
    ~StreamEvents();
    StreamEvents(const StreamEvents&) = delete;
    StreamEvents& operator=(const StreamEvents&) = delete;

    // Handles what the server sent, without waiting; true when a stream has
    // come or changed since the last call.
    bool changed();

    struct Callbacks;

private:
    void connect();
    void disconnect();

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool failed_ = false;
    bool changed_ = false;
};

}  // namespace ovra::tool
