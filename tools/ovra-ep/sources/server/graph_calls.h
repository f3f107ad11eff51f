// Calls that change the sound server's graph (modules loaded and unloaded,
// streams moved, the default sink, a sink's mute) and the lists they need,
// over the PulseAudio protocol on a connection of their own. Each call waits
// for the server's answer on that connection's loop, so a caller sees its
// result at once; none is made from a real-time thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_operation;

namespace ovra::tool {

// A call the server refused or did not answer: the message is its reason.
class CallFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GraphCalls {
public:
    struct Sink {
        uint32_t index = 0;
        std::string name;
        std::string description;
    };
    struct Module {
        uint32_t index = 0;
        std::string name;
        std::string argument;
    };
    struct Stream {  // a sink input
        uint32_t index = 0;
        uint32_t sink = 0;          // the sink's index
        uint32_t owner_module = 0;  // PA_INVALID_INDEX when a client's
    };

    // Connects, waiting up to `timeout` (also the wait of every call). Throws
    // CallFailed with the server's reason.
    explicit GraphCalls(std::chrono::milliseconds timeout);
    ~GraphCalls();
    GraphCalls(const GraphCalls&) = delete;
    GraphCalls& operator=(const GraphCalls&) = delete;

    // Each throws CallFailed with the server's reason.
    std::string default_sink();
    std::vector<Sink> sinks();
    std::vector<Module> modules();
    std::vector<Stream> sink_inputs();
    // The new module's index.
    uint32_t load_module(const std::string& name, const std::string& argument);
    void unload_module(uint32_t index);
    void move_sink_input(uint32_t stream, const std::string& sink);
    void set_default_sink(const std::string& sink);
    void set_sink_mute(const std::string& sink, bool mute);

    struct Waiter;

private:
    // Turns the loop until `done`, or throws CallFailed for `what` once the
    // wait is over; an operation that could not be sent throws at once.
    void await(pa_operation* op, const bool& done, const char* what);
    // One turn of the loop: false when it failed.
    bool turn();
    std::string reason() const;

    std::chrono::milliseconds timeout_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace ovra::tool
