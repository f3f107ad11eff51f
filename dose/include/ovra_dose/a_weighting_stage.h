// The A-weighting as a state object over floating-point samples, one frame of
// two channels at a time: the recursion the A-weighted meter runs, for code
// that weights audio as it plays (the ear limiter) rather than per second.
#pragma once

#include <cstdint>

#include "ovra_dose/a_weighting.h"

namespace ovra::dose {

// Runs a_weighting_filter(rate) on two channels exactly as AWeightedMeter
// does: the four zeros as differences, the numerator's first-order term, then
// the six poles, each on the output the one before had a frame ago (so the
// output lags the plain cascade by kCascadeDelay frames). Fed the 16-bit
// samples as doubles, it gives the meter's outputs bit for bit.
class AWeightingStage {
public:
    // Frames by which the output lags the plain cascade.
    static constexpr int kCascadeDelay = 5;

    // Throws std::invalid_argument for a rate the meter does not run at.
    explicit AWeightingStage(int32_t rate);

    // Weights one frame; `left`, `right` are finite samples in any unit. The
    // outputs are in the same unit times 1/gain() (the gain that makes 1 kHz
    // read 0 dB is left out, as the meter applies it to the energy).
    void step(double left, double right, double& out_left, double& out_right) {
        const double dl1 = left - x1_[0], dr1 = right - x1_[1];
        const double dl2 = dl1 - e1_[0], dr2 = dr1 - e1_[1];
        const double dl3 = dl2 - e2_[0], dr3 = dr2 - e2_[1];
        const double ul = dl3 - e3_[0], ur = dr3 - e3_[1];
        x1_[0] = left;
        x1_[1] = right;
        e1_[0] = dl1;
        e1_[1] = dr1;
        e2_[0] = dl2;
        e2_[1] = dr2;
        e3_[0] = dl3;
        e3_[1] = dr3;
        const double vl = ul + beta_ * u1_[0], vr = ur + beta_ * u1_[1];
        u1_[0] = ul;
        u1_[1] = ur;
        for (int c = 0; c < 2; ++c) {
            double* y = y_[c];
            const double v = c == 0 ? vl : vr;
            y[0] = y[1] + p_[0] * y[0];
            y[1] = y[2] + p_[1] * y[1];
            y[2] = y[3] + p_[2] * y[2];
            y[3] = y[5] + p_[3] * y[3];
            y[5] = y[4] + p_[5] * y[5];
            y[4] = v + p_[4] * y[4];
        }
        out_left = y_[0][0];
        out_right = y_[1][0];
    }

    // The factor that makes the outputs read 0 dB at 1 kHz.
    double gain() const { return gain_; }

    // Sets to zero every state value below `floor` in magnitude, so that
    // silence never decays into subnormal numbers (which are slow on some
    // processors); moves the outputs by less than `floor`.
    void flush_below(double floor);

    // Starts over from silence.
    void reset();

private:
    double beta_ = 0, gain_ = 0;
    double p_[6] = {};
    double x1_[2] = {}, e1_[2] = {}, e2_[2] = {}, e3_[2] = {}, u1_[2] = {};
    double y_[2][6] = {};
};

}  // namespace ovra::dose
