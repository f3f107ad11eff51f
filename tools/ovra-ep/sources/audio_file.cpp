#include "sources/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "errors.h"
#include "ovra_ep_internal.h"

namespace ovra::tool {

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file != nullptr) sf_close(file);
    }
};

AudioFile::AudioFile(const std::string& path, int32_t device, int32_t volume)
    : path_(path), handle_(std::make_unique<Handle>()), device_(device), volume_(volume) {
    SF_INFO info{};
    handle_->file = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                                : sf_open(path.c_str(), SFM_READ, &info);
    const std::string shown = path == "-" ? "standard input" : path;
    if (handle_->file == nullptr) {
        throw InputError(shown + ": cannot be read as audio (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels < 1 || info.channels > 2) {
        throw InputError(shown + ": has " + std::to_string(info.channels) +
                         " channels; the meter takes mono or stereo");
    }
    if (!host::is_supported_rate(info.samplerate)) {
        std::string list;
        for (int32_t r : meter::SampleRateTable) list += (list.empty() ? "" : ", ") + std::to_string(r);
        throw InputError(shown + ": sample rate " + std::to_string(info.samplerate) +
                         " Hz is not one the meter supports (" + list + ")");
    }
    // Floating-point data as it is, +-1.0 full scale; integer data scaled by
    // its own full scale, so 16-bit samples come back exactly.
    sf_command(handle_->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    // libsndfile reads a cut-off file as far as it goes and notes the length
    // its header gave ("data : N (should be M)").
    char log[4096] = {};
    sf_command(handle_->file, SFC_GET_LOG_INFO, log, sizeof log);
    truncated_ = std::strstr(log, "(should be") != nullptr;
    rate_ = info.samplerate;
    channels_ = info.channels;
    pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    frames_ = info.frames == SF_COUNT_MAX ? 0 : info.frames;
    seekable_ = info.seekable != 0;
}

AudioFile::~AudioFile() = default;

std::optional<double> AudioFile::duration() const {
    if (frames_ <= 0) return std::nullopt;
    return static_cast<double>(std::max<int64_t>(frames_ - consumed_, 0)) / rate_;
}

int64_t AudioFile::decode(int16_t* out, int64_t frames) {
    if (pcm16_) {  // the samples themselves: the float path would give them back exactly
        if (channels_ == 2) return std::max<sf_count_t>(sf_readf_short(handle_->file, out, frames), 0);
        shorts_.resize(static_cast<std::size_t>(frames));
        const sf_count_t got = std::max<sf_count_t>(sf_readf_short(handle_->file, shorts_.data(), frames), 0);
        for (sf_count_t i = 0; i < got; ++i) out[2 * i] = out[2 * i + 1] = shorts_[static_cast<std::size_t>(i)];
        return got;
    }
    floats_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
    const sf_count_t got = std::max<sf_count_t>(sf_readf_float(handle_->file, floats_.data(), frames), 0);
    for (sf_count_t i = 0; i < got; ++i) {
        const float left = floats_[static_cast<std::size_t>(i * channels_)];
        const float right = channels_ == 2 ? floats_[static_cast<std::size_t>(i * 2 + 1)] : left;
        out[2 * i] = to_pcm16(left);
        out[2 * i + 1] = to_pcm16(right);
    }
    return got;
}

std::optional<Block> AudioFile::next(int32_t max_frames) {
    if (!ahead_) ahead_ = std::make_unique<ReadAhead>([this](int16_t* out, int64_t n) { return decode(out, n); });
    const auto pcm = ahead_->next(max_frames);
    if (pcm.empty()) {
        if (frames_ > 0 && consumed_ < frames_) truncated_ = true;  // the stream ended before its header said
        return std::nullopt;
    }
    consumed_ += static_cast<int64_t>(pcm.size() / 2);
    return Block{pcm, rate_, device_, volume_};
}

void AudioFile::rewind() {
    ahead_.reset();  // the reader stops before the file moves
    if (!seekable_ || sf_seek(handle_->file, 0, SEEK_SET) < 0) {
        throw InputError(path_ + ": cannot seek back to its start to play it again");
    }
    consumed_ = 0;
}

}  // namespace ovra::tool
