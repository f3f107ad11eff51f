// The energy of a few monitor sources, each recorded on a connection of its
// own over the PulseAudio protocol: each monitor's sum of squares and frames
// since the last take, so that two points of the graph (before and after a
// filter) can be compared over the same stretch of time. Its loop is turned
// without waiting, from the caller's thread; a monitor the server refuses, or
// a server that is gone, is tried again at the next watch().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace ovra::tool {

class LevelTap {
public:
    struct Energy {
        double sum_squares = 0;  // over both channels
        uint64_t frames = 0;
        // The mean square of a sample, over both channels; 0 with no frames.
        double mean_square() const { return frames == 0 ? 0.0 : sum_squares / (2.0 * static_cast<double>(frames)); }
    };

    LevelTap();
    ~LevelTap();
    LevelTap(const LevelTap&) = delete;
    LevelTap& operator=(const LevelTap&) = delete;

    // Records these monitors from now on (the others are let go).
    void watch(const std::set<std::string>& monitors);
    // Handles what the server sent, without waiting.
    void run_once();
    // Each monitor's energy since the last take.
    std::map<std::string, Energy> take();

    struct Callbacks;

private:
    struct Stream {
        LevelTap* tap = nullptr;
        std::string monitor;
        pa_context* context = nullptr;
        pa_stream* stream = nullptr;
        Energy energy;
        bool failed = false;  // the connection or the stream: opened again at the next watch()
    };

    void open(const std::string& monitor);
    void record(Stream& s);  // once its connection is ready
    void close(const std::string& monitor);

    pa_mainloop* loop_ = nullptr;
    std::map<std::string, std::unique_ptr<Stream>> streams_;
};

}  // namespace ovra::tool
