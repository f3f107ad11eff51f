// The arithmetic of lowering a sink: the server's volume curve (PulseAudio's,
// which pipewire-pulse keeps: a volume v, 1.0 = 100 %, is an amplitude of v^3,
// so 60 log10 v dB), the dB to lower by for a level to be at most a limit, the
// channels lowered together (the balance kept) and a cap. Volumes are the
// server's own integers, 65536 for 100 %; nothing here ever raises one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ovra::tool {

inline constexpr uint32_t kVolumeNorm = 0x10000;  // 100 %, PA_VOLUME_NORM

using ChannelVolumes = std::vector<uint32_t>;

// The gain of a volume (1.0 = 100 %) on the server's curve: 60 log10 v dB;
// -inf at 0.
double volume_db(double volume);

// The loudest channel, 1.0 = 100 %; 0 for none.
double loudest(const ChannelVolumes& channels);

// A second heard from a sink: its level at the ear, and the sink's volume
// (its loudest channel, 1.0 = 100 %) as it played.
struct HeardSecond {
    double dba;
    double volume;
};

// The level that `seconds` would have had, all played at `volume`: each
// second moved along the curve from the volume it played at, then the
// energies' mean. None when no second carried sound.
std::optional<double> level_at_volume(std::span<const HeardSecond> seconds, double volume);

// The dB to lower by so that `level_dba` is at most `limit_dba`; 0 when it is.
double lowering_db(double level_dba, double limit_dba);

// Every channel lowered by `db` (each by the same dB, so the balance is
// kept), rounded down; `db` of 0 or less changes nothing.
ChannelVolumes lowered_by(const ChannelVolumes& channels, double db);

// The channels brought down together until the loudest is at most
// `max_percent`; as they are when it is already.
ChannelVolumes capped(const ChannelVolumes& channels, int32_t max_percent);

// Whether any channel of `to` is above the same channel of `from`.
bool raises(const ChannelVolumes& from, const ChannelVolumes& to);

// What sets a sink's volume (the sound server).
class SinkVolumes {
public:
    virtual ~SinkVolumes() = default;
    // Asks for `sink`'s channels to be `channels` (as many as the sink has):
    // the serial from which the server's lookups show it, or none when it
    // cannot be asked.
    virtual std::optional<uint64_t> set_sink_volume(const std::string& sink, const ChannelVolumes& channels) = 0;
};

}  // namespace ovra::tool
