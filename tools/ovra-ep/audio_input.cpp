#include "audio_input.h"

#include <sndfile.h>

#include <algorithm>

#include "errors.h"

namespace ovra::tool {

const std::vector<int32_t>& supported_rates() {
    static const std::vector<int32_t> rates = {8000,  11025, 12000, 16000, 22050, 24000,
                                               32000, 44100, 48000, 64000, 88200, 96000};
    return rates;
}

struct AudioInput::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file != nullptr) sf_close(file);
    }
};

AudioInput::AudioInput(const std::string& path) : path_(path), handle_(std::make_unique<Handle>()) {
    SF_INFO info{};
    handle_->file = sf_open(path.c_str(), SFM_READ, &info);
    if (handle_->file == nullptr) {
        throw InputError(path + ": cannot be read as audio (" + sf_strerror(nullptr) + ")");
    }
    if (info.channels < 1 || info.channels > 2) {
        throw InputError(path + ": has " + std::to_string(info.channels) +
                         " channels; the meter takes mono or stereo");
    }
    const auto& rates = supported_rates();
    if (std::find(rates.begin(), rates.end(), info.samplerate) == rates.end()) {
        std::string list;
        for (int32_t r : rates) list += (list.empty() ? "" : ", ") + std::to_string(r);
        throw InputError(path + ": sample rate " + std::to_string(info.samplerate) +
                         " Hz is not one the meter supports (" + list + ")");
    }
    // Floating-point files are scaled to the 16-bit range, clipped, not wrapped.
    sf_command(handle_->file, SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    sf_command(handle_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    rate_ = info.samplerate;
    channels_ = info.channels;
    frames_ = info.frames;
}

AudioInput::~AudioInput() = default;
AudioInput::AudioInput(AudioInput&&) noexcept = default;

int32_t AudioInput::read(int32_t frames, std::vector<int16_t>& out) {
    out.resize(2 * static_cast<std::size_t>(frames));
    if (channels_ == 2) {
        const sf_count_t got = sf_readf_short(handle_->file, out.data(), frames);
        return static_cast<int32_t>(std::max<sf_count_t>(got, 0));
    }
    mono_.resize(static_cast<std::size_t>(frames));
    const sf_count_t got = sf_readf_short(handle_->file, mono_.data(), frames);
    for (sf_count_t i = 0; i < got; ++i) out[2 * i] = out[2 * i + 1] = mono_[i];
    return static_cast<int32_t>(std::max<sf_count_t>(got, 0));
}

void AudioInput::rewind() {
    if (sf_seek(handle_->file, 0, SEEK_SET) < 0) throw InputError(path_ + ": cannot seek back to its start");
}

}  // namespace ovra::tool
