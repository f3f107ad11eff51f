// ovra_ep.Meter: the library's meter fed from numpy arrays, int16 as they are
// and float converted as the program converts a file, with the score of each
// one-second window that closes handed back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "bindings.h"
#include "frames.h"
#include "library.h"
#include "ovra_ep.h"
#include "ovra_ep_internal.h"

namespace py = pybind11;

namespace ovra::python {

namespace {

// Frames converted at a time (whole blocks): memory stays flat for any length.
constexpr std::size_t kChunkFrames = 65536;

std::string supported_rates() {
    std::string list;
    for (int32_t r : meter::SampleRateTable) list += (list.empty() ? "" : ", ") + std::to_string(r);
    return list;
}

// The windows that close during one feed, as the meter reports them.
struct Windows {
    std::vector<float> scores, rms;
    static void on_window(void* context, float rms, float score) {
        auto* self = static_cast<Windows*>(context);
        self->scores.push_back(score);
        self->rms.push_back(rms);
    }
};

// Points the meter's window observer at `windows` for its lifetime.
class Observing {
public:
    explicit Observing(Windows& windows) { host::observe_windows(&Windows::on_window, &windows); }
    ~Observing() { host::observe_windows(nullptr, nullptr); }
    Observing(const Observing&) = delete;
    Observing& operator=(const Observing&) = delete;
};

// Meters the frames in host blocks of `block` frames, the last one shorter,
// converted a stretch of whole blocks at a time: memory stays flat for any length.
void meter_frames(const Frames& frames, std::size_t block, int32_t device, int32_t volume) {
    const std::size_t chunk = block * std::max<std::size_t>(1, kChunkFrames / block);
    std::vector<int16_t> pcm(2 * std::min(frames.size(), chunk));
    for (std::size_t start = 0; start < frames.size(); start += chunk) {
        const std::size_t n = std::min(chunk, frames.size() - start);
        frames.to_pcm16(start, n, pcm.data());
        for (std::size_t b = 0; b < n; b += block) {
            Ovra_EP(pcm.data() + 2 * b, static_cast<int32_t>(std::min(block, n - b)), device, volume);
        }
    }
}

class Meter {
public:
    explicit Meter(int32_t rate) : rate_(rate) {
        if (!host::is_supported_rate(rate)) {
            throw py::value_error("sample rate " + std::to_string(rate) + " Hz is not one the meter supports (" +
                                  supported_rates() + ")");
        }
        Library::run([&] {
            if (Library::meter_live()) throw std::runtime_error(Library::busy_message());
            // A meter as a fresh process has it, at this rate.
            host::start_afresh();
            Ovra_EP_Init(rate);
            Library::set_meter_live(true);
        });
        open_ = true;
    }
    ~Meter() {
        if (open_) Library::release_meter();
    }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    py::object feed(const py::array& samples, const std::string& device, int32_t volume, int32_t block, bool rms) {
        check_open();
        const int32_t code = device_code(device);
        checked_volume(volume);
        if (block < 1 || block > (1 << 20)) {
            throw py::value_error("block " + std::to_string(block) + ": a block is 1 to 1048576 frames");
        }
        const auto frames_per_block = static_cast<std::size_t>(block);
        const Frames frames(samples);
        Windows windows;
        Library::run([&] {
            const Observing observing(windows);
            meter_frames(frames, frames_per_block, code, volume);
        });
        py::array_t<float> scores(static_cast<py::ssize_t>(windows.scores.size()));
        std::copy(windows.scores.begin(), windows.scores.end(), scores.mutable_data());
        if (!rms) return scores;
        py::array_t<float> levels(static_cast<py::ssize_t>(windows.rms.size()));
        std::copy(windows.rms.begin(), windows.rms.end(), levels.mutable_data());
        return py::make_tuple(scores, levels);
    }

    float take_score() {
        check_open();
        return Library::run([] { return Ovra_EP_Get_accumulated_score(); });
    }

    void close() {
        if (!open_) return;
        open_ = false;
        Library::release_meter();
    }

    int32_t rate() const { return rate_; }
    bool closed() const { return !open_; }

private:
    void check_open() const {
        if (!open_) throw py::value_error("this Meter is closed");
    }

    int32_t rate_;
    bool open_ = false;
};

}  // namespace

void add_meter(py::module_& m) {
    py::class_<Meter>(m, "Meter", R"doc(
The library's exposure meter at one sample rate, fed from numpy arrays.

``Meter(rate)`` starts a fresh meter at ``rate`` Hz, one of ``ovra_ep.RATES``
(8000 to 96000; any other rate is refused, never resampled).

The library keeps one meter per process and is not thread-safe: one Meter may
be live in a process at a time (a second one raises RuntimeError until the
first is closed with ``close()``, leaves a ``with`` block or is collected), and
``scan_file`` waits for none but refuses to run while one is live. Calls from
several threads take turns; each releases the GIL while it meters.
)doc")
        .def(py::init<int32_t>(), py::arg("rate"))
        .def("feed", &Meter::feed, py::arg("samples"), py::arg("device") = "earphone", py::arg("volume") = 15,
             py::kw_only(), py::arg("block") = 1024, py::arg("rms") = false, R"doc(
Meters the next frames as played on ``device`` and returns the per-second
scores (float32, each one of ``ovra_ep.SCORE_STEPS``) of the one-second
windows that closed within them, in order; a window may span several calls.

``samples``: an (N, 2) array of stereo frames, or (N,) or (N, 1) mono (sent
to both channels). int16 is metered as it is; float32 and float64 are taken
at +-1.0 full scale and converted as ``ovra-ep`` converts a file: scaled by
2^15, rounded to nearest, beyond full scale clipped, NaN as 0, nothing
normalised (float64 is rounded to float32 first).

``device``: ``"earphone"`` (metered as the samples are) or ``"bt"``, a
Bluetooth headset at volume step ``volume`` (0 quietest .. 15 loudest).

``block``: the frames are handed to the library in blocks of this many
frames, the last one shorter, as a player hands it each block it plays. The
library rounds a window's compensated energy once per block, so a Bluetooth
or 96 kHz meter's figures depend in their last digits on where the blocks
fall: ``ovra-ep`` plays 1024-frame blocks from each file's start, so feeding
a file whole, or in slices of a multiple of 1024 frames, gives its figures
exactly.

With ``rms=True`` returns ``(scores, rms)``: each window's weighted RMS too
(float32, 1.0 = full scale).
)doc")
        .def("take_score", &Meter::take_score, R"doc(
Returns the sum of the per-second scores since the previous take (or the
start) and clears it: the score a host folds into a Day with ``Day.update``.
)doc")
        .def("close", &Meter::close, "Hands the process's meter back; the Meter meters no more. Closing twice is harmless.")
        .def_property_readonly("rate", &Meter::rate, "The sample rate in Hz.")
        .def_property_readonly("closed", &Meter::closed, "True once the Meter is closed.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Meter& self, py::args) { self.close(); });
}

}  // namespace ovra::python
