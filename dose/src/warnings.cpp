// The steps of the seven-day dose with their hysteresis, and RS2 per device.
#include "ovra_dose/warnings.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace ovra::dose {

namespace {

// Below this the warning of `step` no longer holds: the step before it, and
// for the first step half of it.
double holds_down_to(int32_t step) { return step >= 2 ? 100.0 * (step - 1) : 50.0; }

}  // namespace

Warnings::Warnings(double rs2_dba) : rs2_(rs2_dba) {
    if (!(rs2_dba >= kMinRs2Dba && rs2_dba <= kMaxRs2Dba)) {
        throw std::invalid_argument("RS2 must lie between 80 and 100 dBA, not " + std::to_string(rs2_dba));
    }
}

std::optional<DoseStepReached> Warnings::on_dose(double percent) {
    if (!(percent >= 0.0)) return std::nullopt;  // NaN: nothing to say
    while (warned_step_ > 0 && percent < holds_down_to(warned_step_)) --warned_step_;
    const double reached = std::floor(percent / 100.0);
    if (reached <= static_cast<double>(warned_step_)) return std::nullopt;
    warned_step_ = reached < 2147483647.0 ? static_cast<int32_t>(reached) : 2147483647;
    return DoseStepReached{warned_step_, percent};
}

std::optional<LoudSecond> Warnings::on_second(std::string_view device, int64_t at, double dba) {
    if (!(dba > rs2_)) return std::nullopt;
    LoudSecond loud{std::string(device), at, dba, rs2_, true};
    const auto it = last_loud_.find(device);
    if (it != last_loud_.end()) {
        // The difference is taken in unsigned, where it is exact.
        const LoudNotice& last = it->second;
        const bool within = at >= last.at && static_cast<uint64_t>(at) - static_cast<uint64_t>(last.at) <
                                                 static_cast<uint64_t>(kLoudWarningInterval);
        const bool before = at < last.at;
        loud.notify = !(within || before) || dba >= last.dba + kLouderByDb || rs2_ < last.limit_dba;
    }
    if (loud.notify) last_loud_.insert_or_assign(loud.device, LoudNotice{at, dba, rs2_});
    return loud;
}

std::optional<LoudNotice> Warnings::last_loud_notice(std::string_view device) const {
    const auto it = last_loud_.find(device);
    if (it == last_loud_.end()) return std::nullopt;
    return it->second;
}

}  // namespace ovra::dose
