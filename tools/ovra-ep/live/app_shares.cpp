#include "live/app_shares.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovra::tool {

namespace {

constexpr double kKeptSeconds = 5.0;     // each application's pieces kept this long
constexpr double kLatestWithin = 3.0;    // a second this far past the streams' audio takes their latest
constexpr double kMinute = 60.0;

// The part of [from, to) that lies in [a, b), as a fraction of it.
double overlap(double from, double to, double a, double b) {
    const double len = to - from;
    if (!(len > 0)) return 0;
    return std::max(0.0, std::min(to, b) - std::max(from, a)) / len;
}

// Four floats side by side, and four integers: one SSE2 or NEON register.
using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));

// The samples in 16 bits as to_pcm16 gives them (scaled by 2^15, rounded to
// nearest, ties to even, clipped; NaN gives 0), four at a time, without a
// call or a branch: adding and taking away 1.5 * 2^23 rounds a float below
// 2^22 to an integer, exactly, and the integer is then exact in the float.
void to_pcm16_all(const float* in, int16_t* out, std::size_t n) {
    constexpr float kRound = 12582912.0f;
    const auto one = [&](float v) {
        v *= 32768.0f;
        const float high = v > 32767.0f ? 32767.0f : v;
        const float low = high < -32768.0f ? -32768.0f : high;
        return static_cast<int16_t>(v == v ? (low + kRound) - kRound : 0.0f);
    };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats v;
        std::memcpy(&v, in + i, sizeof v);
        v *= 32768.0f;
        const Floats top = {32767.0f, 32767.0f, 32767.0f, 32767.0f}, bottom = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
        const Floats round = {kRound, kRound, kRound, kRound}, zero = {};
        Floats c = v > top ? top : v;
        c = c < bottom ? bottom : c;
        c = v == v ? (c + round) - round : zero;
        const Ints w = __builtin_convertvector(c, Ints);
        for (int k = 0; k < 4; ++k) out[i + static_cast<std::size_t>(k)] = static_cast<int16_t>(w[k]);
    }
    for (; i < n; ++i) out[i] = one(in[i]);
}

}  // namespace

std::optional<TopApp> top_app(std::span<const dose::AppEnergy> apps) {
    double sum = 0;
    const dose::AppEnergy* top = nullptr;
    for (const auto& a : apps) {
        sum += a.energy_pa2s;
        if (top == nullptr || a.energy_pa2s > top->energy_pa2s) top = &a;
    }
    if (top == nullptr || !(sum > 0)) return std::nullopt;
    return TopApp{top->app, top->energy_pa2s / sum};
}

void AppShares::heard(uint32_t stream, const std::string& app, const float* samples, std::size_t count, int32_t rate,
                      double at) {
    const std::size_t frames = count / 2;
    if (frames == 0 || rate <= 0) return;
    auto it = filters_.find(stream);
    if (it == filters_.end() || it->second.meter.rate() != rate) {
        if (!dose::supports_rate(rate)) return;
        it = filters_.insert_or_assign(stream, Filter{dose::AWeightedMeter(rate), {}}).first;
    }
    // Through the sink's own weighting, in the 16 bits it meters.
    Filter& f = it->second;
    if (f.pcm.size() < 2 * frames) f.pcm.resize(2 * frames);
    to_pcm16_all(samples, f.pcm.data(), 2 * frames);
    const double energy = f.meter.weigh(f.pcm.data(), frames);
    const double to = at + static_cast<double>(frames) / rate;
    auto& kept = pieces_[app];
    kept.push_back({at, to, std::isfinite(energy) ? energy : 0.0});
    auto& minute = minute_pieces_[stream];
    minute.push_back(kept.back());
    while (!minute.empty() && minute.front().to < to - kMinute) minute.pop_front();
    latest_ = std::max(latest_, to);
    forget_before(latest_ - kKeptSeconds);
}

void AppShares::gone(uint32_t stream) {
    filters_.erase(stream);
    minute_pieces_.erase(stream);
}

std::optional<AppShares::StreamPart> AppShares::loudest_stream(double now) const {
    double sum = 0, most = 0;
    int streams = 0;
    std::optional<uint32_t> loudest;
    for (const auto& [stream, pieces] : minute_pieces_) {
        double e = 0;
        for (const Piece& p : pieces) e += p.energy * overlap(p.from, p.to, now - kMinute, now);
        sum += e;
        if (e > 0) ++streams;
        if (e > most) {
            most = e;
            loudest = stream;
        }
    }
    if (!loudest || !(sum > 0)) return std::nullopt;
    return StreamPart{*loudest, most / sum, streams};
}

void AppShares::forget_before(double t) {
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        auto& kept = it->second;
        while (!kept.empty() && kept.front().to < t) kept.pop_front();
        it = kept.empty() ? pieces_.erase(it) : std::next(it);
    }
}

std::vector<dose::AppEnergy> AppShares::weights(double end) const {
    const auto in = [&](double a, double b) {
        std::vector<dose::AppEnergy> w;
        double sum = 0;
        for (const auto& [app, kept] : pieces_) {
            double e = 0;
            for (const Piece& p : kept) e += p.energy * overlap(p.from, p.to, a, b);
            if (e > 0) w.push_back({app, e});
            sum += e;
        }
        return sum > 0 ? w : std::vector<dose::AppEnergy>{};
    };
    auto w = in(end - 1.0, end);
    if (w.empty() && end > latest_ && end - latest_ < kLatestWithin) w = in(latest_ - 1.0, latest_);
    return w;
}

void AppShares::counted(std::span<const dose::AppEnergy> shares) {
    for (const auto& s : shares) {
        const auto it = std::find_if(minute_.begin(), minute_.end(), [&](const auto& m) { return m.app == s.app; });
        if (it != minute_.end()) {
            it->energy_pa2s += s.energy_pa2s;
        } else {
            minute_.push_back(s);
        }
    }
}

std::optional<TopApp> AppShares::take_minute() {
    const auto top = top_app(minute_);
    minute_.clear();
    return top;
}

}  // namespace ovra::tool
