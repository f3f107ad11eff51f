// The standard's meter beside the library's: fed every piece of audio the
// session meters (Session::Options::also_meter), it keeps each second's
// A-weighted level and the energy at the ear since it was last asked, through
// the device's sensitivity. One place for the volume rule it shares with the
// library: a Bluetooth headset's samples get the step's gain, an earphone's
// are metered as they are.
#pragma once

#include <optional>
#include <vector>

#include "ovra_dose/level.h"
#include "ovra_dose/weighted_meter.h"
#include "sources/source.h"

namespace ovra::tool {

// What a stretch of audio adds to the standard's dose.
struct StandardDose {
    double energy_pa2s = 0;  // at the ear, every second with sound
    double seconds = 0;      // audio metered

    StandardDose& operator+=(const StandardDose& o) {
        energy_pa2s += o.energy_pa2s;
        seconds += o.seconds;
        return *this;
    }
    // The stretch's LAeq: its energy's mean over its seconds of audio, in
    // dBA; -inf for silence or no audio.
    double laeq_dba() const;
    // Its share of the seven-day allowance, in percent (not capped).
    double week_percent() const;
};

// The sensitivity given for a run (dB SPL at 0 dBFS(A)), or the estimate.
inline dose::Sensitivity sensitivity_of(const std::optional<double>& db_spl) {
    return db_spl ? dose::Sensitivity::measured(*db_spl) : dose::Sensitivity::estimated();
}

class StandardMeter {
public:
    explicit StandardMeter(const dose::Sensitivity& sensitivity) : sensitivity_(sensitivity) {}

    // One piece as the library meters it. A new rate starts the meter again:
    // the part of a second open at the change is dropped, as the library
    // drops it, so that every second here is the library's second of the
    // same index.
    void meter(const Block& piece);
    // At the end of the audio: the second still open counts, as if silence
    // filled it (its row is not kept: the library has no second for it).
    void flush();
    // Starts the count of seconds over, where the library's meter starts over
    // (Ovra_EP_Reset) without a new rate.
    void restart();

    // The energy of the seconds closed since the last take, with `seconds`
    // of audio: what one play added.
    StandardDose take(double seconds);

    // Every second closed so far, in the order of the library's seconds.
    const std::vector<dose::SecondLevel>& seconds() const { return seconds_; }
    void forget_seconds() { seconds_.clear(); }
    double dba(const dose::SecondLevel& s) const { return dose::level_dba(s.mean_square, sensitivity_); }
    const dose::Sensitivity& sensitivity() const { return sensitivity_; }

    // The amplitude gain the meter applies to a piece's samples.
    static double gain_of(const Block& piece);

private:
    void count(const dose::SecondLevel& s);

    dose::Sensitivity sensitivity_;
    std::optional<dose::AWeightedMeter> meter_;
    std::vector<dose::SecondLevel> seconds_;
    std::vector<dose::SecondLevel> fresh_;  // the seconds of the latest piece
    double energy_ = 0;                     // Pa^2 s since the last take
};

}  // namespace ovra::tool
