// The dose's warnings as a state machine of their own: one at every full
// allowance the seven-day dose reaches (100 %, 200 %, ...), and every second
// louder than RS2, with whether it is due a notice. It takes levels and doses, keeps no clock
// and prints nothing: it hands out typed events for the program to show.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::dose {

// The seven-day dose reached `step` full allowances (1 = 100 %).
struct DoseStepReached {
    int32_t step = 0;
    double percent = 0;  // the dose at that moment
};

// A second louder than RS2 on `device`.
struct LoudSecond {
    std::string device;
    int64_t at = 0;  // the second's time
    double dba = 0;
    double limit_dba = 0;  // RS2
    bool notify = false;   // a notice is due (see Warnings::on_second)
};

// The last notice of a loud second on a device: what a program keeps across runs.
struct LoudNotice {
    int64_t at = 0;
    double dba = 0;
    double limit_dba = 0;
};

// The standard's two limits: RS1, the level that a lowering of the volume
// aims at, and RS2, the momentary one (a second louder warns), 80..100 dBA.
inline constexpr double kRs1Dba = 80.0;
inline constexpr double kDefaultRs2Dba = 100.0;
inline constexpr double kMinRs2Dba = 80.0;
inline constexpr double kMaxRs2Dba = 100.0;
inline constexpr int64_t kLoudWarningInterval = 20 * 3600;  // a notice at least once in this long
inline constexpr double kLouderByDb = 6.0;                  // this much over the last notice: a notice at once

class Warnings {
public:
    // Throws std::invalid_argument for an RS2 outside 80..100 dBA.
    explicit Warnings(double rs2_dba = kDefaultRs2Dba);

    // The seven-day dose now, in percent. A step warns when the dose reaches
    // it and that step has not warned since the dose last fell below the step
    // before it (for the first step, below half of it: a week's dose goes back
    // to nothing only after a silent week). So a dose that hovers at a step
    // warns once, and warns again only after it fell a step and rose again,
    // or when it reaches the next step. A jump over several steps warns once,
    // for the highest.
    std::optional<DoseStepReached> on_dose(double percent);

    // One second at `dba` on `device` at time `at` (seconds, on a clock that
    // does not go back). Every second louder than RS2 is handed out. It is due
    // a notice when the device has had none in the 20 hours before (a second
    // before the last notice, a clock set back, counts as within them), when
    // it is 6 dB or more louder than the last notice's second, or when RS2 is
    // lower than it was at the last notice.
    std::optional<LoudSecond> on_second(std::string_view device, int64_t at, double dba);

    double rs2_dba() const { return rs2_; }

    // What a program keeps across runs, and gives back when it starts again.
    int32_t warned_step() const { return warned_step_; }
    void restore_warned_step(int32_t step) { warned_step_ = step > 0 ? step : 0; }
    std::optional<LoudNotice> last_loud_notice(std::string_view device) const;
    void restore_loud_notice(std::string_view device, const LoudNotice& n) { last_loud_.insert_or_assign(std::string(device), n); }

private:
    double rs2_;
    int32_t warned_step_ = 0;  // the highest step whose warning still holds
    std::map<std::string, LoudNotice, std::less<>> last_loud_;
};

}  // namespace ovra::dose
