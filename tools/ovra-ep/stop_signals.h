// SIGINT and SIGTERM while a command runs: each only notes the signal, which
// the session's loops read to stop; the earlier handlers come back after.
#pragma once

#include <signal.h>

#include <atomic>

namespace ovra::tool {

namespace detail {
inline std::atomic<int> g_stop_signal{0};
extern "C" inline void note_stop_signal(int sig) { g_stop_signal.store(sig); }
}  // namespace detail

class StopSignals {
public:
    StopSignals() {
        struct sigaction action{};
        action.sa_handler = detail::note_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Non-zero (the signal) once one has come.
    const std::atomic<int>* flag() const { return &detail::g_stop_signal; }
    int signal() const { return detail::g_stop_signal.load(); }

private:
    struct sigaction old_int_{}, old_term_{};
};

}  // namespace ovra::tool
