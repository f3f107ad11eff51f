// Which application each second of the sink's dose came from: every stream's
// audio through the A-weighting (its own volume on it, as the server records
// it), its energy kept by application over the last few seconds, and each
// second of the sink shared among the applications in proportion to what
// each played in it. Streams come and go; one application's streams count
// together. The minute's shares, for its line, are kept here too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovra_dose/dose_store.h"
#include "ovra_dose/weighted_meter.h"

namespace ovra::tool {

// The application that gave most of a stretch, and its part of it (0..1).
struct TopApp {
    std::string app;
    double share = 0;
    bool operator==(const TopApp&) const = default;
};

// The largest of `apps` and its part of their sum; none when they sum to nothing.
std::optional<TopApp> top_app(std::span<const dose::AppEnergy> apps);

class AppShares {
public:
    // A piece of stream `stream`'s audio from application `app`: interleaved
    // stereo float with the stream's volume on it, at `rate`, its first
    // frame at `at` on the session's clock. A rate the weighting does not
    // run at is ignored.
    void heard(uint32_t stream, const std::string& app, const float* samples, std::size_t count, int32_t rate,
               double at);
    // The stream has gone: its filter goes too.
    void gone(uint32_t stream);

    // The weights that share the sink's second ending at `end` (the session's
    // clock): each application's energy in [end - 1, end); where the streams'
    // audio has not reached that second yet, their latest second of audio.
    // None when no stream played lately.
    std::vector<dose::AppEnergy> weights(double end) const;

    // The stream that played most of the minute up to `now` (by its
    // weighted energy, its volume on it) and its part of the streams' energy
    // then, and how many streams played; none when none played.
    struct StreamPart {
        uint32_t stream;
        double share;
        int streams;
    };
    std::optional<StreamPart> loudest_stream(double now) const;

    // A second's shares as counted (its energy, shared, dose::share): added to the minute.
    void counted(std::span<const dose::AppEnergy> shares);
    // The minute's top application since the last call, and the minute
    // starts again.
    std::optional<TopApp> take_minute();

private:
    struct Filter {
        dose::AWeightedMeter meter;
        std::vector<int16_t> pcm;  // the piece in 16 bits, as the sink's meter takes it
    };
    struct Piece {
        double from, to;
        double energy;
    };

    void forget_before(double t);

    std::map<uint32_t, Filter> filters_;                    // by stream
    std::map<uint32_t, std::deque<Piece>> minute_pieces_;   // by stream, the last minute's
    std::map<std::string, std::deque<Piece>, std::less<>> pieces_;  // by application, oldest first
    double latest_ = 0;  // the end of the latest piece
    std::vector<dose::AppEnergy> minute_;
};

}  // namespace ovra::tool
