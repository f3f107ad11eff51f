// Calibrated test signals for the demo: a 1 kHz tone or pink noise at a level
// in dBFS (RMS, 0 dBFS being the RMS of a full-scale sine), endless.
#pragma once

#include <string>
#include <vector>

#include "sources/source.h"

namespace ovra::tool {

class TestSignal final : public Source {
public:
    enum class Kind { Tone, PinkNoise };
    TestSignal(Kind kind, double level_dbfs, int32_t rate, int32_t device, int32_t volume);

    const std::string& name() const override { return name_; }
    std::optional<Block> next(int32_t max_frames) override;

private:
    Kind kind_;
    double rms_;
    int32_t rate_, device_, volume_;
    std::string name_;
    std::vector<int16_t> pcm_;
    int64_t position_ = 0;
    uint64_t noise_state_ = 0;
    double b_[7] = {};
    double pink_scale_ = 1.0;
    double next_pink();
    void restart();
};

// "-12dBFS", "-12 dBFS", "-12": throws InputError unless within -120..0.
double parse_level(const std::string& text);

}  // namespace ovra::tool
