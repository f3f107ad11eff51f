// The supported sample rates and, row for row, the weighting filter's
// coefficient set at each: c0 (output gain, Q14), c1, c2 (numerator, Q13),
// c3, c4 (feedback, added, Q13).
#pragma once

#include <array>
#include <cstdint>

namespace ovra::meter {

using CoefSet = std::array<int16_t, 5>;

inline constexpr std::array<int32_t, 12> SampleRateTable = {
    8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000,
};

inline constexpr std::array<CoefSet, 12> BqCoefTable = {{
    {7763, 0, -8192, 2412, -429},
    {8465, 0, -8192, 3371, 273},
    {8621, 0, -8192, 3585, 429},
    {9053, 0, -8192, 4175, 861},
    {9431, 0, -8192, 4691, 1239},
    {9489, 0, -8192, 4771, 1297},
    {9710, 0, -8192, 5073, 1518},
    {9894, 0, -8192, 5323, 1702},
    {9933, 0, -8192, 5377, 1741},
    {10046, 0, -8192, 5531, 1854},
    {10139, 0, -8192, 5658, 1947},
    {10159, 0, -8192, 5685, 1967},
}};

// The rate the meter falls back to for an unsupported request, and its row.
inline constexpr int32_t kFallbackRate = 44100;
inline constexpr std::size_t kFallbackIndex = 7;
static_assert(SampleRateTable[kFallbackIndex] == kFallbackRate);

}  // namespace ovra::meter
