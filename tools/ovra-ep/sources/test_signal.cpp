#include "sources/test_signal.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "errors.h"

namespace ovra::tool {

TestSignal::TestSignal(Kind kind, double level_dbfs, int32_t rate, int32_t device, int32_t volume)
    : kind_(kind),
      rms_(32767.0 / std::sqrt(2.0) * std::pow(10.0, level_dbfs / 20.0)),
      rate_(rate),
      device_(device),
      volume_(volume) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s at %.1f dBFS", kind == Kind::Tone ? "1 kHz tone" : "pink noise", level_dbfs);
    name_ = buf;
    if (kind_ == Kind::PinkNoise) {
        // Measure the filter's output RMS once so the level is what was asked.
        double sum = 0;
        const int n = 1 << 18;
        for (int i = 0; i < n; ++i) {
            const double x = next_pink();
            sum += x * x;
        }
        pink_scale_ = 1.0 / std::sqrt(sum / n);
        restart();
    }
}

// White noise through Paul Kellet's pink filter.
double TestSignal::next_pink() {
    noise_state_ = noise_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    const double white = static_cast<double>(static_cast<int64_t>(noise_state_ >> 11) - (int64_t{1} << 52)) /
                         static_cast<double>(int64_t{1} << 52);
    b_[0] = 0.99886 * b_[0] + white * 0.0555179;
    b_[1] = 0.99332 * b_[1] + white * 0.0750759;
    b_[2] = 0.96900 * b_[2] + white * 0.1538520;
    b_[3] = 0.86650 * b_[3] + white * 0.3104856;
    b_[4] = 0.55000 * b_[4] + white * 0.5329522;
    b_[5] = -0.7616 * b_[5] - white * 0.0168980;
    const double pink = b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + white * 0.5362;
    b_[6] = white * 0.115926;
    return pink;
}

std::optional<Block> TestSignal::next(int32_t frames) {
    std::vector<int16_t>& out = pcm_;
    out.resize(2 * static_cast<std::size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) {
        double x;
        if (kind_ == Kind::Tone) {
            const double phase = 2.0 * M_PI * 1000.0 * static_cast<double>(position_ % rate_) / rate_;
            x = rms_ * std::sqrt(2.0) * std::sin(phase);
        } else {
            x = rms_ * pink_scale_ * next_pink();
        }
        ++position_;
        const double clipped = std::fmax(-32768.0, std::fmin(32767.0, std::nearbyint(x)));
        out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(clipped);
    }
    return Block{out, rate_, device_, volume_};
}

void TestSignal::restart() {
    position_ = 0;
    noise_state_ = 0x853C49E6748FEA9BULL;
    for (double& b : b_) b = 0;
}

double parse_level(const std::string& text) {
    static const std::regex form(R"(^\s*([-+]?\d+(?:\.\d+)?)\s*(?:dBFS|dbfs|dB|db)?\s*$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) throw InputError("'" + text + "' is not a level like -12dBFS");
    const double level = std::stod(m[1].str());
    if (level < -120.0 || level > 0.0) throw InputError(text + " is outside -120..0 dBFS");
    return level;
}

}  // namespace ovra::tool
