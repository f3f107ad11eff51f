// ovra_ep.StandardMeter: the standard's A-weighted meter (ovra_dose) fed from
// numpy arrays, each second's dBA and energy at the ear handed back, and the
// LAeq and share of the seven-day allowance of all that was fed. A plain
// object: it shares nothing with the library's one meter, so any number live.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "bindings.h"
#include "frames.h"
#include "ovra_dose/dose.h"
#include "ovra_dose/level.h"
#include "ovra_dose/weighted_meter.h"
#include "ovra_ep_internal.h"

namespace py = pybind11;

namespace ovra::python {

namespace {

// One closed second as feed() hands it out.
struct SecondRow {
    double dba;     // A-weighted level at the ear; -inf for digital silence
    double energy;  // Pa^2 s at the ear; 0 for digital silence
};

// Frames converted at a time: memory stays flat for any length.
constexpr std::size_t kChunkFrames = 65536;

class StandardMeter {
public:
    StandardMeter(int32_t rate, const std::optional<double>& sensitivity_db)
        : sensitivity_(sensitivity_of(sensitivity_db)), meter_(checked_rate(rate)) {}

    py::array_t<SecondRow> feed(const py::array& samples, double gain, int32_t block) {
        if (!(std::isfinite(gain) && gain >= 0.0)) {
            throw py::value_error("gain " + py::str(py::float_(gain)).cast<std::string>() +
                                  ": an amplitude factor is finite and 0 or more");
        }
        if (block < 1 || block > (1 << 20)) {
            throw py::value_error("block " + std::to_string(block) + ": a block is 1 to 1048576 frames");
        }
        const Frames frames(samples);
        std::vector<SecondRow> rows;
        {
            const py::gil_scoped_release others_run;
            const std::lock_guard lock(mutex_);
            meter_frames(frames, gain, static_cast<std::size_t>(block), rows);
        }
        py::array_t<SecondRow> out(static_cast<py::ssize_t>(rows.size()));
        std::copy(rows.begin(), rows.end(), out.mutable_data());
        return out;
    }

    // The energy of everything fed, the second still open counted whole as the
    // program counts it at the audio's end (as if silence filled it).
    double energy() const {
        const std::lock_guard lock(mutex_);
        dose::AWeightedMeter ended = meter_;
        double e = energy_;
        if (const auto open = ended.flush()) {
            const double tail = dose::second_energy_pa2s(open->mean_square, sensitivity_);
            if (dose::counts(tail)) e += tail;
        }
        return e;
    }

    double seconds() const {
        const std::lock_guard lock(mutex_);
        return static_cast<double>(frames_) / static_cast<double>(meter_.rate());
    }

    double laeq_dba() const {
        const double e = energy(), s = seconds();
        if (s <= 0 || e <= 0) return -INFINITY;
        return dose::level_of_energy_dba(e / s);
    }

    double dose_percent() const { return 100.0 * dose::dose_fraction(energy()); }

    int32_t rate() const { return meter_.rate(); }
    const dose::Sensitivity& sensitivity() const { return sensitivity_; }

private:
    static int32_t checked_rate(int32_t rate) {
        if (!host::is_supported_rate(rate)) {
            std::string list;
            for (int32_t r : meter::SampleRateTable) list += (list.empty() ? "" : ", ") + std::to_string(r);
            throw py::value_error("sample rate " + std::to_string(rate) + " Hz is not one the meter supports (" +
                                  list + ")");
        }
        return rate;
    }

    // Meters in blocks of `block` frames counted from the first frame ever
    // fed, so that slices that fall on the blocks give what the whole gives.
    void meter_frames(const Frames& frames, double gain, std::size_t block, std::vector<SecondRow>& rows) {
        std::vector<int16_t> pcm(2 * std::min(frames.size(), kChunkFrames));
        std::vector<dose::SecondLevel> closed;
        for (std::size_t start = 0; start < frames.size(); start += kChunkFrames) {
            const std::size_t n = std::min(kChunkFrames, frames.size() - start);
            frames.to_pcm16(start, n, pcm.data());
            for (std::size_t at = 0; at < n;) {
                const auto into_block = static_cast<std::size_t>(frames_ % static_cast<int64_t>(block));
                const std::size_t piece = std::min(block - into_block, n - at);
                meter_.process(pcm.data() + 2 * at, piece, gain, closed);
                at += piece;
                frames_ += static_cast<int64_t>(piece);
            }
        }
        for (const dose::SecondLevel& s : closed) {
            const double e = dose::second_energy_pa2s(s.mean_square, sensitivity_);
            if (dose::counts(e)) energy_ += e;
            rows.push_back({dose::level_dba(s.mean_square, sensitivity_), dose::counts(e) ? e : 0.0});
        }
    }

    dose::Sensitivity sensitivity_;
    dose::AWeightedMeter meter_;
    int64_t frames_ = 0;   // fed so far
    double energy_ = 0;    // Pa^2 s of the closed seconds that count
    mutable std::mutex mutex_;
};

}  // namespace

void add_standard_meter(py::module_& m) {
    PYBIND11_NUMPY_DTYPE(SecondRow, dba, energy);
    py::class_<StandardMeter>(m, "StandardMeter", R"doc(
The standard's sound dose meter at one sample rate, fed from numpy arrays:
each second's A-weighted level at the ear, as ``ovra-ep meter --per-second``
gives it in its dBA column, and the LAeq and dose of all that was fed.

``StandardMeter(rate, sensitivity=None)``: ``rate`` in Hz, one of
``ovra_ep.RATES``; ``sensitivity`` the device's dB SPL (A-weighted) at
0 dBFS(A), a full-scale 1 kHz sine in both channels, as ``--sensitivity``
takes it (40 to 160), or None for the estimate of a device no one calibrated
(110 dB SPL).

A plain object with a meter of its own: it does not touch the library's one
meter, so any number of them may live at once, beside a ``Meter``. One
object takes its calls one at a time; each feed releases the GIL.
)doc")
        .def(py::init<int32_t, const std::optional<double>&>(), py::arg("rate"), py::arg("sensitivity") = py::none())
        .def("feed", &StandardMeter::feed, py::arg("samples"), py::arg("gain") = 1.0, py::kw_only(),
             py::arg("block") = 1024, R"doc(
Meters the next frames and returns the seconds that closed within them, in
order, as a structured numpy array with the fields ``dba`` (the second's
A-weighted level at the ear, -inf for digital silence) and ``energy`` (its
sound energy at the ear in Pa^2 s, 0 for digital silence); a second may span
several calls.

``samples``: an (N, 2) array of stereo frames, or (N,) or (N, 1) mono (both
ears hear it). int16 as it is; float32 and float64 at +-1.0 full scale,
converted as ``ovra-ep`` converts a file (scaled by 2^15, rounded, beyond
full scale clipped, NaN as 0; float64 rounded to float32 first).

``gain``: an amplitude factor the samples do not carry yet, 1.0 when they do
(an earphone's samples); a Bluetooth headset's is
``ovra_ep.bt_volume_gain(step)``.

``block``: the meter sums each block's energy before adding it to its second,
in blocks of this many frames counted from the first frame fed, as
``ovra-ep meter --block`` plays them: fed whole, or in slices that end on a
block, the seconds are the program's to the last bit.
)doc")
        .def_property_readonly("laeq_dba", &StandardMeter::laeq_dba, R"doc(
The LAeq of all that was fed, in dBA: its energy over its seconds of audio
(the second still open counted as the program counts it at the end of a
file); -inf before any sound.
)doc")
        .def_property_readonly("dose_percent", &StandardMeter::dose_percent,
                               "The share of the seven-day allowance (1.6 Pa^2 h) that all that was fed is, in percent.")
        .def_property_readonly("seconds", &StandardMeter::seconds, "The seconds of audio fed (frames over the rate).")
        .def_property_readonly("rate", &StandardMeter::rate, "The sample rate in Hz.")
        .def_property_readonly("sensitivity_db", [](const StandardMeter& s) { return s.sensitivity().db_spl; },
                               "The sensitivity the levels are at: dB SPL at 0 dBFS(A).")
        .def_property_readonly("calibrated", [](const StandardMeter& s) { return s.sensitivity().calibrated; },
                               "True when a sensitivity was given, False for the estimate.");
    m.def("bt_volume_gain", [](int32_t step) { return host::bt_volume_gain(checked_volume(step)); }, py::arg("step"),
          R"doc(
The amplitude factor by which the meters scale a Bluetooth headset's samples
at volume step ``step`` (0 quietest .. 15 loudest), as ``ovra-ep`` does for
``--device bt``: ``StandardMeter.feed``'s ``gain`` for such a headset.
)doc");
}

}  // namespace ovra::python
