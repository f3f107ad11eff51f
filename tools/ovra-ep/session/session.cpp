#include "session/session.h"

#include <algorithm>
#include <cmath>

namespace ovra::tool {

int64_t Session::step_of(double t) {
    return static_cast<int64_t>(std::floor(t / history::kSecondsPerSlot));
}

Session::Session(const Options& options, Clock& clock, EP_History& day)
    : options_(options), clock_(clock), day_(day) {
    host::observe_windows(&Session::on_window, this);
    step_ = step_of(clock_.now());
    if (options_.fresh_day) start_day_over();
}

void Session::start_day_over() {
    Ovra_EP_Get_accumulated_score();
    carried_ = 0.0f;
    pending_ = false;
    // A phone's first update after a reset starts the history over and drops
    // its score: make it now, before any more audio, so nothing is lost.
    Ovra_EP_Reset(&day_);
    const EP_DateTime now = to_date_time(static_cast<CivilSeconds>(std::floor(clock_.now())));
    Ovra_EP_Hearing_History_update(0.0f, &now, &day_);
    // The reset started the meter again, as a new rate does: its seconds
    // are counted from the next frame on, stamped from then.
    window_start_ = clock_.now();
    windows_ = 0;
    frames_ = 0;
}

Session::~Session() { host::observe_windows(nullptr, nullptr); }

void Session::on_window(void* context, float rms, float score) {
    auto* self = static_cast<Session*>(context);
    ++self->windows_;
    // The window ends `windows_` seconds of frames after the meter started:
    // stamped from the block's own time where it has one, else from the clock.
    const double at = self->block_at_
                          ? *self->block_at_ + static_cast<double>(self->windows_ * self->rate_ - self->block_first_) /
                                                   self->rate_
                          : self->window_start_ + static_cast<double>(self->windows_);
    self->seconds_.push_back({at, rms, score});
}

void Session::meter(const Block& block) {
    if (block.rate != rate_) {
        // A new output rate: the host starts the meter again. The score of
        // the seconds already closed goes on to the next fold; the part of a
        // second still open is lost, as on a phone.
        carried_ += Ovra_EP_Get_accumulated_score();
        Ovra_EP_Init(block.rate);
        rate_ = block.rate;
        window_start_ = clock_.now();
        windows_ = 0;
        frames_ = 0;
    }
    // On a clock that the audio moves, a block that runs past the end of the
    // six-second step is cut there, so every step's score is taken in its own
    // step whatever the block size, as a phone's timer fires between blocks.
    block_at_ = block.at;
    block_first_ = frames_;
    std::span<const int16_t> rest = block.interleaved;
    while (!rest.empty()) {
        auto n = static_cast<int32_t>(rest.size() / 2);
        if (clock_.follows_audio()) {
            const double to_step_end = static_cast<double>((step_ + 1) * history::kSecondsPerSlot) - clock_.now();
            const auto in_step = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(to_step_end * block.rate)));
            n = static_cast<int32_t>(std::min<int64_t>(n, in_step));
        }
        Ovra_EP(rest.data(), n, block.device, block.volume);
        if (options_.standard != nullptr) {
            Block piece = block;
            piece.interleaved = rest.first(2 * static_cast<std::size_t>(n));
            options_.standard->meter(piece);
        }
        frames_ += n;
        pending_ = true;
        clock_.played(n, block.rate);
        fold_if_due();
        rest = rest.subspan(2 * static_cast<std::size_t>(n));
    }
}

// A fold whenever the clock enters a new six-second step, stamped with the
// step's first second, as a phone's six-second timer fires.
void Session::fold_if_due() {
    const int64_t step = step_of(clock_.now());
    if (step <= step_) return;
    fold(step * history::kSecondsPerSlot);
}

void Session::fold(CivilSeconds at) {
    step_ = step_of(static_cast<double>(at));
    const float score = carried_ + Ovra_EP_Get_accumulated_score();
    pending_ = false;
    // The library ignores an update in the six-second step of its latest one:
    // keep the score for the next step rather than lose it.
    if (step_ <= step_of(static_cast<double>(from_date_time(day_.last_time)))) {
        carried_ = score;
        return;
    }
    carried_ = 0.0f;
    const EP_DateTime now = to_date_time(at);
    const bool counted = day_.enable != 0;
    Ovra_EP_Hearing_History_update(score, &now, &day_);
    day_points_.push_back({at, day_.percent, day_.state, day_.energy_score, seconds_.size(), counted});
    ++updates_;
}

Stretch Session::play(Source& source, double limit, const Progress& progress) {
    Stretch s;
    s.name = source.name();
    s.first_second = seconds_.size();
    double last_report = -1;
    int64_t frames = 0, limit_frames = -1;  // at the stretch's current rate
    for (;;) {
        if (options_.stop != nullptr && options_.stop->load() != 0) break;
        int32_t want = options_.block;
        if (limit_frames >= 0) {
            if (frames >= limit_frames) break;
            want = static_cast<int32_t>(std::min<int64_t>(want, limit_frames - frames));
        }
        auto block = source.next(want);
        if (!block || block->frames() == 0) break;
        if (block->rate != s.rate) {
            s.seconds += s.rate > 0 ? static_cast<double>(frames) / s.rate : 0.0;
            frames = 0;
            limit_frames = limit > 0 ? std::llround((limit - s.seconds) * block->rate) : -1;
            s.rate = block->rate;
        }
        if (limit_frames >= 0 && block->frames() > limit_frames - frames) {
            block->interleaved = block->interleaved.first(2 * static_cast<std::size_t>(limit_frames - frames));
            if (block->frames() == 0) break;
        }
        meter(*block);
        s.device = block->device;
        s.volume = block->volume;
        frames += block->frames();
        const double played = s.seconds + static_cast<double>(frames) / s.rate;
        if (progress && played - last_report >= 1.0) {
            last_report = played;
            progress(played);
        }
    }
    s.seconds += s.rate > 0 ? static_cast<double>(frames) / s.rate : 0.0;
    s.end_second = seconds_.size();
    for (std::size_t i = s.first_second; i < s.end_second; ++i) {
        for (std::size_t k = 0; k < meter::kScoreSteps; ++k) {
            if (m_Ear_risk_score[k] == seconds_[i].score) {
                ++s.seconds_per_step[k];
                break;
            }
        }
        s.accumulated += seconds_[i].score;
    }
    return s;
}

void Session::finish() {
    // What is left goes in at the audio's end, or, when that is still the step
    // of the latest update, at the start of the next step: at most six seconds
    // after the end, so a later run may start from the audio's end on.
    const auto now = static_cast<CivilSeconds>(std::floor(clock_.now()));
    const int64_t last = step_of(static_cast<double>(from_date_time(day_.last_time)));
    if (step_of(static_cast<double>(now)) > last) {
        fold(now);
    } else if (pending_ || carried_ != 0.0f) {
        fold((last + 1) * history::kSecondsPerSlot);
    }
}

}  // namespace ovra::tool
