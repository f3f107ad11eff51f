#include "sources/read_ahead.h"

namespace ovra::tool {

ReadAhead::ReadAhead(Read read) : read_(std::move(read)), ring_(kChunks) {
    for (Chunk& c : ring_) c.pcm.resize(2 * static_cast<std::size_t>(kChunkFrames));
    reader_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

void ReadAhead::run() {
    std::size_t tail = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || filled_ < kChunks; });
            if (stopping_) return;
        }
        // The chunk at `tail` is the producer's alone until it is counted in.
        Chunk& c = ring_[tail];
        c.frames = read_(c.pcm.data(), kChunkFrames);
        {
            std::lock_guard lock(mutex_);
            ++filled_;
        }
        changed_.notify_all();
        if (c.frames <= 0) return;
        tail = (tail + 1) % kChunks;
    }
}

std::span<const int16_t> ReadAhead::next(int64_t max_frames) {
    if (ended_) return {};
    std::unique_lock lock(mutex_);
    if (holding_ && offset_ >= ring_[head_].frames) {  // hand the used chunk back
        holding_ = false;
        offset_ = 0;
        head_ = (head_ + 1) % kChunks;
        --filled_;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return filled_ > 0; });
    holding_ = true;
    Chunk& c = ring_[head_];
    if (c.frames <= 0) {
        ended_ = true;
        return {};
    }
    const int64_t n = std::min(max_frames, c.frames - offset_);
    const std::span<const int16_t> out(c.pcm.data() + 2 * offset_, 2 * static_cast<std::size_t>(n));
    offset_ += n;
    return out;
}

}  // namespace ovra::tool
