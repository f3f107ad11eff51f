#include "host_session.h"

#include <android/log.h>

#include <cmath>
#include <cstring>

namespace ovra::tool {

namespace {
HostSession* g_active = nullptr;  // the session the library's log lines go to
}

int score_step(float score) {
    for (int i = 10; i >= 0; --i)
        if (m_Ear_risk_score[i] == score) return i;
    return -1;
}

HostSession::HostSession(const SessionOptions& options, EP_History& block) : options_(options), block_(block) {
    g_active = this;
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(&HostSession::on_log);
    next_fold_ = options_.update_every;
    if (options_.fresh_history) {
        // A phone's first update after a reset starts the history over; make
        // it now, before any audio, so no score is dropped.
        Ovra_EP_Reset(&block_);
        const EP_DateTime now = to_date_time(options_.start);
        Ovra_EP_Hearing_History_update(0.0f, &now, &block_);
    }
}

HostSession::~HostSession() {
    if (g_active == this) g_active = nullptr;
}

void HostSession::on_log(const struct __android_logger_data* data, const char* message) {
    if (g_active != nullptr) g_active->on_line(data->priority, data->tag, message);
}

void HostSession::on_line(int priority, const char* tag, const char* text) {
    if (options_.log != nullptr) std::fprintf(options_.log, "%d %s %s", priority, tag ? tag : "", text);
    int volume;
    double rms;
    float score;
    if (std::strncmp(text, "ovra_ep ", 8) == 0 && std::sscanf(text + 8, "%d %lf %f", &volume, &rms, &score) == 3) {
        ++windows_;
        const double end = window_start_ + static_cast<double>(windows_);
        seconds_.push_back({options_.start + static_cast<CivilSeconds>(std::llround(end)), rms, score});
    } else if (std::strncmp(text, "ovra_ep_init ", 13) == 0 && std::strncmp(text, "ovra_ep_init conversion", 23) != 0) {
        window_start_ = audio_seconds();  // the meter starts a fresh window here
        windows_ = 0;
    }
}

double HostSession::audio_seconds() const {
    return rate_ == 0 ? rate_start_ : rate_start_ + static_cast<double>(frames_) / rate_;
}

double HostSession::play(Source& source, double limit, const Progress& progress) {
    if (source.rate() != rate_) {  // a new output rate: the host starts the meter again
        rate_start_ = audio_seconds();
        frames_ = 0;
        rate_ = source.rate();
        Ovra_EP_Init(rate_);
    }
    source.rewind();
    const double began = audio_seconds();
    const int64_t limit_frames = limit > 0 ? static_cast<int64_t>(std::llround(limit * rate_)) : -1;
    int64_t played = 0;
    double last_report = -1;
    for (;;) {
        int32_t want = options_.block;
        if (limit_frames >= 0) {
            if (played >= limit_frames) break;
            if (limit_frames - played < want) want = static_cast<int32_t>(limit_frames - played);
        }
        const int32_t got = source.read(want, pcm_);
        if (got <= 0) break;
        Ovra_EP(pcm_.data(), got, options_.device, options_.volume);
        pending_ = true;
        frames_ += got;
        played += got;
        while (audio_seconds() >= static_cast<double>(next_fold_)) fold();
        if (progress && audio_seconds() - last_report >= 1.0) {
            last_report = audio_seconds();
            progress(last_report, block_.percent);
        }
    }
    return audio_seconds() - began;
}

void HostSession::fold() {
    const float score = Ovra_EP_Get_accumulated_score();
    const EP_DateTime now = to_date_time(options_.start + next_fold_);
    Ovra_EP_Hearing_History_update(score, &now, &block_);
    day_.push_back({options_.start + next_fold_, block_.percent, block_.state});
    next_fold_ += options_.update_every;
    pending_ = false;
}

void HostSession::finish() {
    if (pending_) fold();
}

Summary HostSession::summarise(const std::string& name, const std::vector<Span>& spans, double seconds,
                               const EP_History& day) const {
    Summary s;
    s.name = name;
    s.rate = rate_;
    s.seconds = seconds;
    int64_t n = 0;
    for (const auto& [first, last] : spans) {
        for (std::size_t i = first; i < last; ++i) {
            const int step = score_step(seconds_[i].score);
            if (step >= 0) ++s.windows[static_cast<std::size_t>(step)];
            s.accumulated += seconds_[i].score;
            ++n;
        }
    }
    s.percent = day.percent;
    s.level = day.state;
    s.energy = day.energy_score;
    const double mean_score = n > 0 ? s.accumulated / static_cast<double>(n) : 0.0;
    const double units_per_second = mean_score / 3600.0 * 2147483648.0;
    const double remaining = static_cast<double>(EP_FULL_DOSE) - static_cast<double>(s.energy);
    if (remaining <= 0) {
        s.time_to_full_dose = 0;
    } else if (units_per_second <= 0) {
        s.time_to_full_dose = -1;
    } else {
        s.time_to_full_dose = remaining / units_per_second;
    }
    return s;
}

}  // namespace ovra::tool
