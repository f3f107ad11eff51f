#include "session/standard_meter.h"

#include <cmath>

#include "ovra_dose/dose.h"
#include "ovra_ep.h"
#include "ovra_ep_internal.h"

namespace ovra::tool {

double StandardDose::laeq_dba() const {
    if (seconds <= 0 || energy_pa2s <= 0) return -INFINITY;
    return dose::level_of_energy_dba(energy_pa2s / seconds);
}

double StandardDose::week_percent() const { return 100.0 * dose::dose_fraction(energy_pa2s); }

double StandardMeter::gain_of(const Block& piece) {
    return piece.device == EP_DEVICE_BT_HEADSET ? host::bt_volume_gain(piece.volume) : 1.0;
}

void StandardMeter::meter(const Block& piece) {
    if (!meter_ || meter_->rate() != piece.rate) meter_.emplace(piece.rate);
    fresh_.clear();
    meter_->process(piece.interleaved.data(), static_cast<std::size_t>(piece.frames()), gain_of(piece), fresh_);
    for (const dose::SecondLevel& s : fresh_) {
        seconds_.push_back(s);
        count(s);
    }
}

void StandardMeter::flush() {
    if (!meter_) return;
    if (const auto s = meter_->flush()) count(*s);
}

void StandardMeter::restart() {
    if (meter_) meter_->reset();
}

void StandardMeter::count(const dose::SecondLevel& s) {
    const double e = dose::second_energy_pa2s(s.mean_square, sensitivity_);
    if (dose::counts(e)) energy_ += e;
}

StandardDose StandardMeter::take(double seconds) {
    const StandardDose d{energy_, seconds};
    energy_ = 0;
    return d;
}

}  // namespace ovra::tool
