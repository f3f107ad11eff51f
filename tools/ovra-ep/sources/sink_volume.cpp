#include "sources/sink_volume.h"

#include <algorithm>
#include <cmath>

namespace ovra::tool {

double volume_db(double volume) { return volume > 0 ? 60.0 * std::log10(volume) : -INFINITY; }

double loudest(const ChannelVolumes& channels) {
    const auto top = channels.empty() ? 0u : *std::max_element(channels.begin(), channels.end());
    return static_cast<double>(top) / kVolumeNorm;
}

std::optional<double> level_at_volume(std::span<const HeardSecond> seconds, double volume) {
    double energy = 0;
    std::size_t n = 0;
    for (const HeardSecond& s : seconds) {
        if (!std::isfinite(s.dba) || !(s.volume > 0)) continue;  // no sound reached the ear
        energy += std::pow(10.0, (s.dba + volume_db(volume) - volume_db(s.volume)) / 10.0);
        ++n;
    }
    if (n == 0 || !(energy > 0)) return std::nullopt;
    return 10.0 * std::log10(energy / static_cast<double>(n));
}

double lowering_db(double level_dba, double limit_dba) { return std::max(0.0, level_dba - limit_dba); }

ChannelVolumes lowered_by(const ChannelVolumes& channels, double db) {
    if (!(db > 0)) return channels;
    const double factor = std::pow(10.0, -db / 60.0);
    ChannelVolumes out;
    out.reserve(channels.size());
    for (const uint32_t c : channels) {
        out.push_back(std::min(c, static_cast<uint32_t>(std::floor(static_cast<double>(c) * factor))));
    }
    return out;
}

ChannelVolumes capped(const ChannelVolumes& channels, int32_t max_percent) {
    const auto cap = static_cast<uint64_t>(std::max(max_percent, 0)) * kVolumeNorm / 100;
    const uint64_t top = channels.empty() ? 0 : *std::max_element(channels.begin(), channels.end());
    if (top <= cap) return channels;
    // Every channel in the loudest one's proportion, rounded down: the loudest
    // lands on the cap exactly.
    ChannelVolumes out;
    out.reserve(channels.size());
    for (const uint32_t c : channels) out.push_back(static_cast<uint32_t>(c * cap / top));
    return out;
}

bool raises(const ChannelVolumes& from, const ChannelVolumes& to) {
    if (from.size() != to.size()) return true;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (to[i] > from[i]) return true;
    }
    return false;
}

}  // namespace ovra::tool
