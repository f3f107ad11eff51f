// Audio files decoded by libsndfile (WAV, FLAC, Ogg/Vorbis, Opus, MP3, AIFF,
// ...), or standard input, turned into the 16-bit stereo frames that a
// player's output stage would send: +-1.0 is full scale, beyond it clips,
// nothing is normalised; mono goes to both channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/pcm16.h"
#include "sources/read_ahead.h"
#include "sources/source.h"

namespace ovra::tool {

class AudioFile final : public Source {
public:
    // Opens and checks the file ("-" is standard input; input that cannot seek
    // is first copied to an unnamed temporary file): decodable, one or two
    // channels, a rate the meter supports. Throws InputError naming the file.
    AudioFile(const std::string& path, int32_t device, int32_t volume);
    ~AudioFile() override;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::string& name() const override { return path_; }
    std::optional<double> duration() const override;
    std::optional<Block> next(int32_t max_frames) override;

    int32_t rate() const { return rate_; }
    int channels() const { return channels_; }
    bool seekable() const { return seekable_; }
    // Back to the first frame, for playing the file again.
    void rewind();
    // True when the file holds less than its header gives (a length the
    // format only estimates gives no such promise).
    bool truncated() const { return truncated_; }

private:
    struct Handle;
    // Decodes up to `frames` frames into `out` as 16-bit stereo; on the
    // read-ahead thread.
    int64_t decode(int16_t* out, int64_t frames);

    std::string path_;
    std::unique_ptr<Handle> handle_;
    int32_t rate_ = 0;
    int channels_ = 0;
    bool pcm16_ = false;  // 16-bit integer data: read as it is
    int64_t frames_ = 0;  // from the header
    bool length_promised_ = true;  // the data must reach frames_ (not an estimate)
    int64_t consumed_ = 0;  // frames handed on since the start
    bool seekable_ = false;
    bool truncated_ = false;
    int32_t device_, volume_;
    std::vector<float> floats_;    // the reader's buffers
    std::vector<int16_t> shorts_;
    std::unique_ptr<ReadAhead> ahead_;  // from the first block to the end or a rewind
};

}  // namespace ovra::tool
