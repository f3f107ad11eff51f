// Drives the library exactly as a phone's audio path does: host-sized blocks
// to Ovra_EP, the score taken and folded into the history every few seconds
// of audio on a simulated clock, the meter started again whenever the rate
// changes. Follows the library's own log to learn each second's RMS and score.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "audio_input.h"
#include "civil_time.h"
#include "ovra_ep.h"

struct __android_logger_data;

namespace ovra::tool {

struct SessionOptions {
    int32_t device = EP_DEVICE_EARPHONE;
    int32_t volume = 15;
    int32_t block = 1024;
    int32_t update_every = 6;     // seconds of audio between takes
    CivilSeconds start = 0;       // the simulated clock at the first frame
    bool fresh_history = true;    // the block was just reset: start it over first
    std::FILE* log = nullptr;     // where the library's log lines go, if anywhere
};

struct SecondScore {
    CivilSeconds at;  // end of the one-second window
    double rms;       // weighted RMS, 1.0 = full scale
    float score;
};

struct DayPoint {
    CivilSeconds at;
    int32_t percent;
    int32_t level;
};

// What one stretch of audio (a file, or the whole run) did.
struct Summary {
    std::string name;
    int32_t rate = 0;
    double seconds = 0;                 // audio metered
    std::array<int64_t, 11> windows{};  // one-second windows per score step
    double accumulated = 0;             // sum of the per-second scores
    int32_t percent = 0;                // the day after it, as of the latest update
    int32_t level = 0;
    int64_t energy = 0;
    // Seconds more at this stretch's mean loudness until the day reaches one
    // full dose; negative when it never would (silence), 0 when it has.
    double time_to_full_dose = 0;
};

class HostSession {
public:
    using Progress = std::function<void(double audio_seconds, int32_t percent)>;

    HostSession(const SessionOptions& options, EP_History& block);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Plays `source` once from its start, or until `limit` seconds of audio.
    // Returns the seconds played.
    double play(Source& source, double limit, const Progress& progress);
    // Takes what is left and folds it at the next update time.
    void finish();

    // The per-second rows [first, last) of each span, with `seconds` of audio,
    // and the day as `day` held it.
    using Span = std::pair<std::size_t, std::size_t>;
    Summary summarise(const std::string& name, const std::vector<Span>& spans, double seconds,
                      const EP_History& day) const;
    const std::vector<SecondScore>& seconds() const { return seconds_; }
    const std::vector<DayPoint>& day() const { return day_; }
    const EP_History& block() const { return block_; }

private:
    static void on_log(const struct __android_logger_data* data, const char* message);
    void on_line(int priority, const char* tag, const char* text);
    void fold();

    SessionOptions options_;
    EP_History& block_;
    int32_t rate_ = 0;
    int64_t frames_ = 0;            // frames played at the current rate...
    double rate_start_ = 0;         // ...since this many seconds of audio
    double window_start_ = 0;       // audio time at which the meter's window count began
    int64_t windows_ = 0;           // windows closed since then
    int64_t next_fold_ = 0;         // audio seconds of the next take
    bool pending_ = false;          // score taken into the meter since the last fold
    std::vector<SecondScore> seconds_;
    std::vector<DayPoint> day_;
    std::vector<int16_t> pcm_;

    double audio_seconds() const;
};

// The score step of a per-second score (its index in m_Ear_risk_score), or -1.
int score_step(float score);

}  // namespace ovra::tool
