// Where the audio that the session meters comes from: files, generated
// signals, a sound server. Each block carries the output path's state as it
// was when the block was played: rate, device and volume can change mid-stream;
// a sound server's block also carries the sink's path it was metered as.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ovra::tool {

struct SinkPath;

struct Block {
    std::span<const int16_t> interleaved;  // L/R frames, 16-bit
    int32_t rate = 0;                      // frames per second
    int32_t device = 0;                    // EP_DEVICE_*
    int32_t volume = 0;                    // Bluetooth volume step 0..15
    // The session clock's time at its first frame, where the source knows
    // when the audio played (a live source); the seconds are stamped from it.
    std::optional<double> at = std::nullopt;
    // The sink's path it came through (a sound server's), valid as long as
    // the samples; none for a file or a generated signal.
    const SinkPath* path = nullptr;
    int32_t frames() const { return static_cast<int32_t>(interleaved.size() / 2); }
};

class Source {
public:
    virtual ~Source() = default;
    virtual const std::string& name() const = 0;
    // Seconds of audio from here to the end, when known.
    virtual std::optional<double> duration() const { return std::nullopt; }
    // The next block, of at most `max_frames` frames, valid until the next
    // call; nothing at the end of the source.
    virtual std::optional<Block> next(int32_t max_frames) = 0;
};

}  // namespace ovra::tool
