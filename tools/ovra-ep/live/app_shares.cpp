#include "live/app_shares.h"

#include <algorithm>
#include <cmath>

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

// The plain cascade of the weighting: four differences, the first-order zero,
// then the six poles; the squares of both channels' outputs summed.
double AppShares::weigh(Filter& f, const float* s, std::size_t frames) {
    const auto& c = f.coefficients;
    double sum = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const double x = s[2 * i + ch];
            const double d1 = x - f.x1[ch];
            const double d2 = d1 - f.d1[ch];
            const double d3 = d2 - f.d2[ch];
            const double u = d3 - f.d3[ch];
            f.x1[ch] = x;
            f.d1[ch] = d1;
            f.d2[ch] = d2;
            f.d3[ch] = d3;
            double y = u + c.beta * f.u1[ch];
            f.u1[ch] = u;
            for (std::size_t k = 0; k < 6; ++k) {
                y += c.poles[k] * f.y[ch][k];
                f.y[ch][k] = y;
            }
            const double out = c.gain * y;
            sum += out * out;
        }
    }
    return sum;
}

void AppShares::heard(uint32_t stream, const std::string& app, const float* samples, std::size_t count, int32_t rate,
                      double at) {
    const std::size_t frames = count / 2;
    if (frames == 0 || rate <= 0) return;
    auto it = filters_.find(stream);
    if (it == filters_.end() || it->second.coefficients.rate != rate) {
        const auto coefficients = dose::a_weighting_filter(rate);
        if (!coefficients) return;
        it = filters_.insert_or_assign(stream, Filter{*coefficients}).first;
    }
    const double energy = weigh(it->second, samples, frames) / rate;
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
