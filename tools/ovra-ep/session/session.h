// The one piece of the program that speaks to the library the way a phone's
// audio path does: every block to Ovra_EP (the meter started again whenever
// the rate changes), and at every six-second step of the clock the score taken
// and folded into the day's history. Sources and clocks are its parameters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovra_ep.h"
#include "ovra_ep_internal.h"
#include "session/clock.h"
#include "session/standard_meter.h"
#include "sources/source.h"

namespace ovra::tool {

struct SecondScore {
    double at;    // the clock at the end of the one-second window (a live source: the audio's own time)
    float rms;    // weighted RMS, 1.0 = full scale
    float score;  // one of m_Ear_risk_score
};

struct DayPoint {
    CivilSeconds at;  // the update's date-time
    int32_t percent;
    int32_t level;
    int64_t energy;  // the day score in dose units
    // How many of seconds() had closed when it was made: the update took in
    // every second's score up to there that an earlier one had not; and
    // whether the day counted them (its updates not paused).
    std::size_t seconds_taken = 0;
    bool counted = true;
};

// What one stretch of audio (one play of a file, a live run) did.
struct Stretch {
    std::string name;
    int32_t rate = 0, device = 0, volume = 0;  // as its last block was played
    double seconds = 0;                        // audio metered
    std::size_t first_second = 0, end_second = 0;  // its rows of Session::seconds()
    std::array<int64_t, meter::kScoreSteps> seconds_per_step{};
    double accumulated = 0;  // the sum of its per-second scores
};

class Session {
public:
    using Progress = std::function<void(double audio_seconds)>;

    struct Options {
        int32_t block = 1024;      // frames per block handed to the meter
        bool fresh_day = true;     // start the history over before the first block
        const std::atomic<int>* stop = nullptr;  // play() returns early once this is non-zero
        // The standard's meter beside the library's: handed every piece of
        // audio the library meters, in the same order; none: the library's alone.
        StandardMeter* standard = nullptr;
    };

    // The day is the caller's; the session updates it in place.
    Session(const Options& options, Clock& clock, EP_History& day);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Plays `source` to its end, or for `limit` seconds of audio when above 0.
    Stretch play(Source& source, double limit, const Progress& progress = {});
    // Folds if the clock has entered a new six-second step: for a live source,
    // called while nothing plays too, so the day goes on in silence.
    void tick() { fold_if_due(); }
    // Folds what is left at the clock's time (or, if that is still the six-
    // second step of the latest update and something is left, at the start of
    // the next step).
    void finish();
    // Starts the day over at the clock's time, as a host's reset does: the
    // score metered since the latest fold goes with the old day.
    void start_day_over();

    const std::vector<SecondScore>& seconds() const { return seconds_; }
    // A host that runs all day drops what it has reported, between plays.
    void forget_seconds() { seconds_.clear(); day_points_.clear(); }
    const std::vector<DayPoint>& day_points() const { return day_points_; }
    // How many updates of the day there have been: a live host saves the day
    // when it has moved on.
    uint64_t updates() const { return updates_; }
    const EP_History& day() const { return day_; }

private:
    static void on_window(void* context, float rms, float score);
    void meter(const Block& block);
    void fold_if_due();
    void fold(CivilSeconds at);
    static int64_t step_of(double t);

    Options options_;
    Clock& clock_;
    EP_History& day_;
    int32_t rate_ = 0;
    double window_start_ = 0;  // the clock when the meter's current count of windows began
    int64_t windows_ = 0;      // windows closed since then
    int64_t frames_ = 0;       // frames metered since then
    std::optional<double> block_at_;  // the time of the block being metered, where it has one
    int64_t block_first_ = 0;         // its first frame's place in frames_
    int64_t step_ = 0;         // the six-second step of the clock at the latest fold
    float carried_ = 0.0f;     // score taken but not yet folded (a rate change, a step already updated)
    bool pending_ = false;     // audio metered since the latest fold
    std::vector<SecondScore> seconds_;
    std::vector<DayPoint> day_points_;
    uint64_t updates_ = 0;
};

}  // namespace ovra::tool
