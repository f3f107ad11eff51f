// The standard's meter beside the library's, the one for every kind of run:
// fed every piece of audio the session meters (Session::Options::standard),
// it closes each second's A-weighted level and converts it, through the
// device's sensitivity, to dBA and to the sound energy at the ear. What
// differs between a file run and a live one are its options: what a new
// rate does to the open second, and whether the seconds carry the audio's
// own time. A piece that carries its sink's path is metered as that path
// says (its ear gain, its sensitivity); any other at the gain the library
// puts on it. Where the run has cores to spare, the meter runs on a thread
// of its own, fed a copy of every piece, with the same results bit for bit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovra_dose/level.h"
#include "ovra_dose/weighted_meter.h"
#include "sources/server/sink_path.h"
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

// The standard's side of a minute of a live run: its A-weighted level and
// the week's dose.
struct StandardMinute {
    double laeq_dba;     // the minute's equivalent level at the ear; -inf for silence
    double week_percent; // the seven-day dose, 100 = the allowance
    bool calibrated;     // whether the device's sensitivity was set, or estimated
    std::string top_app = {};     // the application that gave most of the minute; empty: none
    double top_app_share = 0;     // its part of the minute, 0..1
};

// One second closed.
struct StandardSecond {
    std::optional<double> at;  // stamped: the audio's time at the second's end, where the pieces carry one
    dose::SecondLevel level;
    double dba = 0;          // -inf for silence
    double energy_pa2s = 0;  // 0 for silence
    SinkPath path;           // the path it was heard on (empty for pieces that carry none)
};

class StandardMeter {
public:
    struct Options {
        // A new rate starts the meter again. Dropped (a file run): the part
        // of a second open at the change is lost, as the library loses it,
        // so that every second here is the library's second of the same
        // index. Closed (a live run): it counts, as if silence filled it.
        enum class AtNewRate { drop_open_second, close_open_second };
        AtNewRate at_new_rate = AtNewRate::drop_open_second;
        // Each second stamped with the audio's time at its end, from the
        // pieces' times; a piece whose time does not follow on from the last
        // one's (a gap) closes the open second first.
        bool stamped = false;
        // The pieces metered on a thread of the meter's own, in the order
        // they came: meter() copies a piece and returns, and every call that
        // reads what was metered first waits for the pieces handed in before.
        bool own_thread = false;
    };

    // A file run's: the open second dropped at a new rate, none stamped, on
    // the caller's thread.
    explicit StandardMeter(const dose::Sensitivity& sensitivity);
    StandardMeter(const dose::Sensitivity& sensitivity, Options options);
    ~StandardMeter();
    StandardMeter(const StandardMeter&) = delete;
    StandardMeter& operator=(const StandardMeter&) = delete;

    // Whether this process has a core for the meter's own thread beside the
    // library's meter and a file's reader (three cores it may run on).
    static bool has_spare_core();

    // (On its own thread: the sensitivity of the pieces metered so far.)
    const dose::Sensitivity& sensitivity() const {
        wait();
        return sensitivity_;
    }

    // One piece as the library meters it. A piece on another sink's path
    // closes the open second on the old one first, and meters at the new
    // path's sensitivity from then on.
    void meter(const Block& piece);
    // At the end of the audio (or when it stopped): the second still open
    // closes, as if silence filled it. A file run has no library second for
    // it: its row comes after the library's last.
    void flush();
    // The path of the latest piece that carried one.
    const SinkPath& path() const {
        wait();
        return path_;
    }
    // The audio's time just after the last piece, where it has one (stamped).
    std::optional<double> fed_until() const {
        wait();
        return end_;
    }

    // The seconds closed since the last take_seconds() (every one, for a run
    // that never takes them), in the order of the library's seconds.
    const std::vector<StandardSecond>& seconds() const {
        wait();
        return seconds_;
    }
    std::vector<StandardSecond> take_seconds();
    // The energy of the seconds closed since the last take, with `seconds`
    // of audio: what one play added.
    StandardDose take(double seconds);

private:
    class Feed;
    void meter_here(const Block& piece);
    void flush_here();
    // Returns once every piece handed in is metered (at once without a
    // thread of its own); rethrows what metering one of them threw.
    void wait() const;
    void close(const dose::SecondLevel& level);

    dose::Sensitivity sensitivity_;
    Options options_;
    std::optional<dose::AWeightedMeter> meter_;
    SinkPath path_;                  // the path of the open second
    std::optional<double> end_;      // stamped: the time just after the last piece
    int64_t open_frames_ = 0;        // frames in the open second
    std::vector<dose::SecondLevel> closed_;  // the latest piece's
    std::vector<StandardSecond> seconds_;
    double energy_ = 0;  // Pa^2 s since the last take
    std::unique_ptr<Feed> feed_;  // the thread of its own, where it has one
};

}  // namespace ovra::tool
