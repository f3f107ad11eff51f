#include "session/standard_meter.h"

#include <sched.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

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

// The meter's own thread: pieces copied into a ring of batches of about
// 64k frames (so memory stays flat whatever the audio's length), metered in
// the order they came, each as the caller would have metered it.
class StandardMeter::Feed {
public:
    explicit Feed(StandardMeter& meter) : meter_(meter) {
        for (Batch& b : ring_) {
            b.pcm.reserve(2 * kBatchFrames);
            b.pieces.reserve(64);
        }
        worker_ = std::thread([this] { run(); });
    }
    ~Feed() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // Copies `piece` into the batch being filled; hands the batch over once
    // full, waiting for room in the ring if the meter is behind. A piece
    // larger than a batch gets one of its own, whole, as the caller's
    // metering would take it.
    void push(const Block& piece) {
        Batch* batch = &ring_[fill_];
        if (!batch->pieces.empty() && batch->pcm.size() + piece.interleaved.size() > 2 * kBatchFrames) {
            hand_over();
            batch = &ring_[fill_];
        }
        Piece p{piece.rate, piece.device, piece.volume, piece.at, std::nullopt, batch->pcm.size(), piece.interleaved.size()};
        if (piece.path != nullptr) p.path = *piece.path;
        batch->pcm.insert(batch->pcm.end(), piece.interleaved.begin(), piece.interleaved.end());
        batch->pieces.push_back(std::move(p));
        if (batch->pcm.size() >= 2 * kBatchFrames) hand_over();
    }

    // Returns once everything pushed is metered; rethrows what the meter threw.
    void drain() {
        if (!ring_[fill_].pieces.empty()) hand_over();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ == 0; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    static constexpr std::size_t kBatchFrames = 1 << 16;
    static constexpr std::size_t kBatches = 4;
    struct Piece {
        int32_t rate, device, volume;
        std::optional<double> at;
        std::optional<SinkPath> path;  // a copy: the caller's is valid only as long as its samples
        std::size_t offset, samples;   // in the batch's pcm
    };
    struct Batch {
        std::vector<int16_t> pcm;
        std::vector<Piece> pieces;
    };

    // The batch being filled goes to the meter; the next one is filled once
    // the meter is done with it.
    void hand_over() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++queued_;
        fill_ = (fill_ + 1) % kBatches;
        changed_.notify_all();
        changed_.wait(lock, [this] { return queued_ < kBatches; });
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    void run() {
        std::size_t head = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return queued_ > 0 || stopping_; });
                if (queued_ == 0) return;
            }
            Batch& batch = ring_[head];
            try {
                for (const Piece& p : batch.pieces) {
                    Block b{std::span<const int16_t>(batch.pcm).subspan(p.offset, p.samples), p.rate, p.device, p.volume,
                            p.at, p.path ? &*p.path : nullptr};
                    meter_.meter_here(b);
                }
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            batch.pcm.clear();
            batch.pieces.clear();
            head = (head + 1) % kBatches;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                --queued_;
            }
            changed_.notify_all();
        }
    }

    StandardMeter& meter_;
    std::array<Batch, kBatches> ring_;
    std::size_t fill_ = 0;    // the batch the caller fills (the caller's alone)
    std::size_t queued_ = 0;  // batches handed over and not yet metered
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};

StandardMeter::StandardMeter(const dose::Sensitivity& sensitivity) : StandardMeter(sensitivity, Options{}) {}

StandardMeter::StandardMeter(const dose::Sensitivity& sensitivity, Options options)
    : sensitivity_(sensitivity), options_(options) {
    if (options_.own_thread) feed_ = std::make_unique<Feed>(*this);
}

StandardMeter::~StandardMeter() = default;

bool StandardMeter::has_spare_core() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
    return CPU_COUNT(&cpus) >= 3;
}

void StandardMeter::wait() const {
    if (feed_) feed_->drain();
}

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
    wait();
    flush_here();
}

void StandardMeter::flush_here() {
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
    if (feed_) {
        feed_->push(piece);
    } else {
        meter_here(piece);
    }
}

void StandardMeter::meter_here(const Block& piece) {
    if (piece.path != nullptr && *piece.path != path_) {
        flush_here();  // the second open on the old path stays with it
        path_ = *piece.path;
        sensitivity_ = dose::sensitivity_of(path_.sensitivity_db);
    }
    if (meter_ && meter_->rate() != piece.rate) {
        if (options_.at_new_rate == Options::AtNewRate::close_open_second) flush_here();
        meter_.reset();
        open_frames_ = 0;
    }
    const std::optional<double> at = options_.stamped ? piece.at : std::nullopt;
    if (meter_ && at && end_ && std::abs(*at - *end_) > kGapSeconds) flush_here();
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
    wait();
    std::vector<StandardSecond> out;
    out.swap(seconds_);
    return out;
}

StandardDose StandardMeter::take(double seconds) {
    wait();
    const StandardDose d{energy_, seconds};
    energy_ = 0;
    return d;
}

}  // namespace ovra::tool
