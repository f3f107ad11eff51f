// The A-weighting state object: its coefficients from the one design, its
// state cleared and kept out of subnormal numbers.
#include "ovra_dose/a_weighting_stage.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ovra::dose {

AWeightingStage::AWeightingStage(int32_t rate) {
    const auto f = a_weighting_filter(rate);
    if (!f) throw std::invalid_argument("the A-weighting does not run at " + std::to_string(rate) + " Hz");
    beta_ = f->beta;
    gain_ = f->gain;
    for (int i = 0; i < 6; ++i) p_[i] = f->poles[static_cast<std::size_t>(i)];
}

void AWeightingStage::flush_below(double floor) {
    const auto flush = [floor](double& v) {
        if (std::fabs(v) < floor) v = 0.0;
    };
    for (int c = 0; c < 2; ++c) {
        flush(x1_[c]);
        flush(e1_[c]);
        flush(e2_[c]);
        flush(e3_[c]);
        flush(u1_[c]);
        for (double& y : y_[c]) flush(y);
    }
}

void AWeightingStage::reset() {
    for (int c = 0; c < 2; ++c) {
        x1_[c] = e1_[c] = e2_[c] = e3_[c] = u1_[c] = 0.0;
        for (double& y : y_[c]) y = 0.0;
    }
}

}  // namespace ovra::dose
