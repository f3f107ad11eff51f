#include "session/live_standard_meter.h"

#include <cmath>
#include <limits>

namespace ovra::tool {

namespace {
constexpr double kGapSeconds = 0.05;  // a piece this much after the last one's end starts anew
}  // namespace

void LiveStandardMeter::close(const dose::SecondLevel& level) {
    LiveStandardSecond s{std::nullopt, level, -std::numeric_limits<double>::infinity(), 0.0};
    if (level.mean_square > 0) {
        s.dba = dose::level_dba(level.mean_square, sensitivity_);
        s.energy_pa2s = dose::second_energy_pa2s(level.mean_square, sensitivity_);
    }
    out_.push_back(s);
}

void LiveStandardMeter::flush() {
    if (!meter_) return;
    if (const auto last = meter_->flush()) {
        close(*last);
        // It ends where the audio ended, plus the silence that filled it.
        if (end_) out_.back().at = *end_ + static_cast<double>(meter_->rate() - open_frames_) / meter_->rate();
    }
    open_frames_ = 0;
}

void LiveStandardMeter::feed(const Block& piece, double gain) {
    if (piece.frames() == 0) return;
    if (meter_ && meter_->rate() != piece.rate) {
        flush();
        meter_.reset();
    }
    if (meter_ && piece.at && end_ && std::abs(*piece.at - *end_) > kGapSeconds) flush();
    if (!meter_) meter_.emplace(piece.rate);
    closed_.clear();
    meter_->process(piece.interleaved.data(), static_cast<std::size_t>(piece.frames()), gain, closed_);
    // Each second closed ends `rate` frames after the one before; the last
    // one closed leaves the piece's remaining frames open.
    const int64_t rate = piece.rate;
    int64_t into = rate - open_frames_;  // frames of the piece to the first second's end
    for (const dose::SecondLevel& l : closed_) {
        close(l);
        if (piece.at) out_.back().at = *piece.at + static_cast<double>(into) / rate;
        into += rate;
    }
    open_frames_ = (open_frames_ + piece.frames()) % rate;
    if (piece.at) {
        end_ = *piece.at + static_cast<double>(piece.frames()) / rate;
    } else {
        end_.reset();
    }
}

std::vector<LiveStandardSecond> LiveStandardMeter::take() {
    std::vector<LiveStandardSecond> out;
    out.swap(out_);
    return out;
}

}  // namespace ovra::tool
