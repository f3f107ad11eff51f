// The Bluetooth headset's volume steps: the amplitude gain of each step and
// the base gain the meter applies on that branch beside it.
#pragma once

#include <array>

namespace ovra::meter {

// Amplitude gain of Bluetooth volume step v at entry 15 - v (entry 0: step 15).
inline constexpr std::array<double, 16> BtVolumeGainTable = {
    1.0,    0.6309, 0.3981, 0.2818, 0.1995, 0.1413, 0.1,   0.0708,
    0.0501, 0.0355, 0.0251, 0.0199, 0.0126, 0.0071, 0.004, 0.0022,
};
inline constexpr double kBtBaseGain = 1.9953;  // +6.00 dB, applied twice

}  // namespace ovra::meter
