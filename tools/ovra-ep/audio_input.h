// Audio files in, interleaved stereo 16-bit frames out: decoded by libsndfile
// (WAV, FLAC, Ogg/Vorbis, Opus, AIFF, ...), mono duplicated to both channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovra::tool {

// The twelve rates the library meters at.
const std::vector<int32_t>& supported_rates();

// Where frames come from: a file, or a generated signal.
class Source {
public:
    virtual ~Source() = default;
    virtual const std::string& name() const = 0;
    virtual int32_t rate() const = 0;
    // Reads up to `frames` stereo frames into `out` (resized); 0 at the end.
    virtual int32_t read(int32_t frames, std::vector<int16_t>& out) = 0;
    virtual void rewind() = 0;
};

class AudioInput final : public Source {
public:
    // Opens and checks the file: decodable, one or two channels, a supported
    // rate. Throws InputError naming the file and the fault.
    explicit AudioInput(const std::string& path);
    ~AudioInput();
    AudioInput(AudioInput&&) noexcept;
    AudioInput& operator=(AudioInput&&) = delete;

    const std::string& name() const override { return path_; }
    int32_t rate() const override { return rate_; }
    int channels() const { return channels_; }
    int64_t frames() const { return frames_; }

    int32_t read(int32_t frames, std::vector<int16_t>& out) override;
    void rewind() override;

private:
    struct Handle;
    std::string path_;
    std::unique_ptr<Handle> handle_;
    int32_t rate_ = 0;
    int channels_ = 0;
    int64_t frames_ = 0;
    std::vector<int16_t> mono_;
};

}  // namespace ovra::tool
