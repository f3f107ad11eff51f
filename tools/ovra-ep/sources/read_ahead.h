// Decoding ahead of the meter: a reader thread fills a small ring of large
// chunks of 16-bit stereo frames while the session meters the one before, so
// the two overlap and memory stays flat (the ring, never the whole file).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace ovra::tool {

class ReadAhead {
public:
    // `read` fills `out` (room for `frames` stereo frames) and returns the
    // frames it wrote, 0 at the end. It runs on the reader thread.
    using Read = std::function<int64_t(int16_t* out, int64_t frames)>;

    static constexpr int64_t kChunkFrames = 1 << 16;
    static constexpr std::size_t kChunks = 4;

    explicit ReadAhead(Read read);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to `max_frames` frames, interleaved, valid until the next call; empty
    // at the end.
    std::span<const int16_t> next(int64_t max_frames);

private:
    struct Chunk {
        std::vector<int16_t> pcm;
        int64_t frames = 0;  // 0 marks the end
    };
    void run();

    Read read_;
    std::vector<Chunk> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t filled_ = 0;    // chunks ready for the consumer
    std::size_t head_ = 0;      // the chunk the consumer reads
    int64_t offset_ = 0;        // frames of it already handed out
    bool holding_ = false;      // the consumer holds the head chunk
    bool stopping_ = false;
    bool ended_ = false;        // the consumer has seen the end
    std::thread reader_;
};

}  // namespace ovra::tool
