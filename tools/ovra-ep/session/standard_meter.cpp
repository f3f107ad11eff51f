#include "session/standard_meter.h"

#include <cmath>
#include <cstdlib>

#include "ovra_dose/dose.h"
#include "ovra_ep.h"
#include "ovra_ep_internal.h"

namespace ovra::tool {

namespace {
constexpr double kGapSeconds = 0.05;  // a piece this much after the last one's end starts anew

// The amplitude gain the library puts on a piece's samples: a Bluetooth
// headset's step, nothing for an earphone.
double library_gain(const Block& piece) {
    return piece.device == EP_DEVICE_BT_HEADSET ? host::bt_volume_gain(piece.volume) : 1.0;
}
}  // namespace

double StandardDose::laeq_dba() const {
    if (seconds <= 0 || energy_pa2s <= 0) return -INFINITY;
    return dose::level_of_energy_dba(energy_pa2s / seconds);
}

double StandardDose::week_percent() const { return 100.0 * dose::dose_fraction(energy_pa2s); }

void StandardMeter::close(const dose::SecondLevel& level) {
    StandardSecond s{std::nullopt, level, -INFINITY, 0.0, path_};
    if (level.mean_square > 0) {
        s.dba = dose::level_dba(level.mean_square, sensitivity_);
        s.energy_pa2s = dose::second_energy_pa2s(level.mean_square, sensitivity_);
    }
    if (dose::counts(s.energy_pa2s)) energy_ += s.energy_pa2s;
    seconds_.push_back(std::move(s));
}

void StandardMeter::flush() {
    if (!meter_) return;
    if (const auto last = meter_->flush()) {
        close(*last);
        // It ends where the audio ended, plus the silence that filled it.
        if (options_.stamped && end_) {
            seconds_.back().at = *end_ + static_cast<double>(meter_->rate() - open_frames_) / meter_->rate();
        }
    }
    open_frames_ = 0;
}

void StandardMeter::meter(const Block& piece) {
    if (piece.frames() == 0) return;
    if (piece.path != nullptr && *piece.path != path_) {
        flush();  // the second open on the old path stays with it
        path_ = *piece.path;
        sensitivity_ = dose::sensitivity_of(path_.sensitivity_db);
    }
    if (meter_ && meter_->rate() != piece.rate) {
        if (options_.at_new_rate == Options::AtNewRate::close_open_second) flush();
        meter_.reset();
        open_frames_ = 0;
    }
    const std::optional<double> at = options_.stamped ? piece.at : std::nullopt;
    if (meter_ && at && end_ && std::abs(*at - *end_) > kGapSeconds) flush();
    if (!meter_) meter_.emplace(piece.rate);
    closed_.clear();
    const double gain = piece.path != nullptr ? piece.path->ear_gain : library_gain(piece);
    meter_->process(piece.interleaved.data(), static_cast<std::size_t>(piece.frames()), gain, closed_);
    // Each second closed ends `rate` frames after the one before; the last
    // one closed leaves the piece's remaining frames open.
    const int64_t rate = piece.rate;
    int64_t into = rate - open_frames_;  // frames of the piece to the first second's end
    for (const dose::SecondLevel& l : closed_) {
        close(l);
        if (at) seconds_.back().at = *at + static_cast<double>(into) / rate;
        into += rate;
    }
    open_frames_ = (open_frames_ + piece.frames()) % rate;
    if (at) {
        end_ = *at + static_cast<double>(piece.frames()) / rate;
    } else {
        end_.reset();
    }
}

std::vector<StandardSecond> StandardMeter::take_seconds() {
    std::vector<StandardSecond> out;
    out.swap(seconds_);
    return out;
}

StandardDose StandardMeter::take(double seconds) {
    const StandardDose d{energy_, seconds};
    energy_ = 0;
    return d;
}

}  // namespace ovra::tool
