// The process's one library as the bindings share it: its meter and history
// state are process-wide and not thread-safe, so every call into it runs here,
// one at a time, with the GIL released; a live Meter holds the meter until it
// is closed, and nothing else may meter meanwhile.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <utility>

namespace ovra::python {

class Library {
public:
    // Runs `work` with the library to itself, other Python threads running
    // meanwhile. `work` touches no Python object.
    template <class Work>
    static decltype(auto) run(Work&& work) {
        pybind11::gil_scoped_release others_run;
        const std::lock_guard lock(mutex());
        return std::forward<Work>(work)();
    }

    // Whether a Meter is live; read and set inside run().
    static bool meter_live() { return meter_live_; }
    static void set_meter_live(bool live) { meter_live_ = live; }

    // The same, for a Meter going away: the GIL is held there and stays held.
    static void release_meter();

    // The message for a second Meter, or a scan while one meters.
    static const char* busy_message();

private:
    static std::mutex& mutex();
    static inline bool meter_live_ = false;
};

}  // namespace ovra::python
