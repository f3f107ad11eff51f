/*
 * Shows a saved day, and resets it or pauses or resumes its updates. A change first tries to take
 * the day's lock: with the lock in hand the file is rewritten here, and when a listener holds it,
 * the change is left as a request and its answer awaited. If that listener ends in the meantime,
 * the lock is tried again. Showing takes no lock; it reads the history file, and for a plot also
 * the dose database beside it.
 */
#include "runs/history_run.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "day/day_start.h"
#include "stop_signals.h"
#include "day/history_file.h"
#include "day/state_paths.h"
#include "errors.h"
#include "ovra_files/owner_lock.h"
#include "ovra_files/paths.h"
#include "output/plot.h"
#include "ovra_dose/dose_store.h"
#include "ovra_dose/level.h"
#include "output/report.h"
#include "time/civil_time.h"
#include "session/library_log.h"

namespace ovra::tool {

namespace {

using namespace std::chrono_literals;

// How long a listener has to answer a request: it looks for one every time
// round its loop, at least once a second.
constexpr auto kAnswerWait = 5s;

EP_History load_existing(const std::string& path) {
    const auto day = load_history(path);
    if (!day) throw InputError(path + ": no such file");
    return *day;
}

// The standard's level of each of the day's hours, from the seven-day
// database a listener keeps beside the day (dose.sqlite), read only; a day
// with none beside it is drawn without, and says so.
HourLevels standard_levels(const std::string& file, const EP_History& day) {
    // Comes back either with one level for each of the day's hours, in the order of hour_starts,
    // or with no levels and a note that says why.
    HourLevels levels;
    const std::string database = dose_path_beside(file);
    std::error_code ec;
    // With an error code given, a failed look at the path counts as no database instead of
    // throwing.
    if (!std::filesystem::exists(database, ec)) {
        levels.note = "the standard's level: no dose.sqlite beside the day (listen keeps it)";
        return levels;
    }
    try {
        const dose::DoseReader reader(database);
        for (const StandardSeconds start : hour_starts(day)) {
            // The day's hours are in standard seconds and the database is asked in UTC, so each
            // start is converted before the hour's 3600 seconds are added.
            const int64_t from = utc_from_standard(start);
            double energy = 0;
            int64_t seconds = 0;
            for (const auto& m : reader.minutes(from, from + 3600)) {
                energy += m.energy_pa2s;
                seconds += m.seconds;
            }
            // The mean is taken over the seconds measured, not the whole hour: 1.2 Pa²s in 600 s
            // is 0.002 Pa², however silent the other 50 minutes were. An hour with no seconds or
            // no energy gets minus infinity, which avoids dividing by zero and keeps its place in
            // the list.
            levels.dba.push_back(seconds > 0 && energy > 0 ? dose::level_of_energy_dba(energy / static_cast<double>(seconds))
                                                           : -INFINITY);
        }
    } catch (const dose::StoreError& e) {
        // A read that fails partway has already added some hours; they are dropped, so the plot
        // never gets a list shorter than the day.
        levels.dba.clear();
        levels.note = std::string("the standard's level: ") + e.what();
    }
    return levels;
}

// A fresh day whose clock starts at `at`, as a host's first update after a reset.
void reset_here(const HistoryOptions& o, DayLock lock) {
    // The time is parsed before the day is read or a damaged file is kept aside, so a bad --at
    // changes nothing.
    const StandardSeconds at = o.at.empty() ? standard_now() : for_option("--at", [&] { return parse_local_time(o.at); });
    // The lock moves into opened and is held until the function returns, so nobody else can take
    // the day between this read and the save.
    OpenDay opened = read_day(std::move(lock), o.file, true);
    if (const auto kept = keep_damaged_day(opened)) {
        std::printf("%s: damaged (%s); kept as %s\n", o.file.c_str(), opened.damaged.c_str(), kept->c_str());
    }
    const LibraryLog quiet;
    EP_History day{};
    Ovra_EP_Reset(&day);
    const EP_DateTime when = to_date_time(at);
    Ovra_EP_Hearing_History_update(0.0f, &when, &day);
    save_history(opened.lock.target(), day);
    std::printf("%s: a fresh day from %s\n", o.file.c_str(), format_local_time(at).c_str());
}

void set_updates_here(const HistoryOptions& o, DayLock lock, int32_t enable) {
    const OpenDay opened = read_day(std::move(lock), o.file, false);
    // Pausing or resuming needs a saved day to work on, while a reset makes its own block and goes
    // on without one.
    if (!opened.saved) throw InputError(o.file + ": no such file");
    EP_History day = *opened.saved;
    const LibraryLog quiet;
    Ovra_EP_SetPar(&day, enable);
    save_history(opened.lock.target(), day);
    std::printf("%s: updates %s\n", o.file.c_str(), enable ? "resumed" : "paused");
}

// How asking the keeper ended, where the caller can go on from it. A request that times out, or is
// taken up but not answered, is thrown as an error instead.
struct Outcome {
    enum Kind { answered, keeper_gone, interrupted } kind;
    std::string text;  // answered: what the keeper did
    int signal = 0;    // interrupted: by this signal
};

// The change asked of the listener that keeps the day, and its answer; a
// request not answered in time is taken back, so nothing changes.
Outcome ask_keeper(const std::string& file, DayChange change, const DayKeeper& keeper) {
    // Lets the loop below notice a signal and take the request back before leaving, so that no
    // request stays behind for the listener to carry out later.
    const StopSignals stop;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    // One deadline covers both waiting for an earlier request to clear and waiting for the answer,
    // so the two together last about five seconds, not five each. No request comes back when the
    // earlier one is still there at the end.
    auto request = DayRequest::leave(files::final_target(file), change, deadline);
    const std::string wait = std::to_string(std::chrono::seconds(kAnswerWait).count()) + " s";
    if (!request) {
        throw std::runtime_error(file + ": another request to " + keeper_text(keeper) + " is still waiting after " +
                                 wait + "; nothing was changed");
    }
    for (;;) {
        // Looked at before the deadline, so an answer that is already there counts even when time
        // has just run out.
        if (auto text = request->answer()) return {Outcome::answered, *text};
        // A pid of 0 means the keeper's process is not known; it is then never taken for gone, and
        // only the deadline or a signal ends the wait.
        const bool gone = keeper.pid != 0 && !files::alive(keeper.pid), late = std::chrono::steady_clock::now() >= deadline;
        if (gone || late || stop.signal() != 0) {
            // The keeper may take up or answer the request just as we give up, so the result of
            // the withdrawal decides, not the reason for it. Only a request really withdrawn lets
            // us say that nothing was changed.
            switch (request->withdraw()) {
                case DayRequest::Withdrawal::answered: return {Outcome::answered, request->answer().value_or("")};
                case DayRequest::Withdrawal::withdrawn:
                    // Tested ahead of the timeout: a keeper that has ended leaves the day free,
                    // and the caller can then make the change itself.
                    if (gone) return {Outcome::keeper_gone, {}};
                    if (stop.signal() != 0) return {Outcome::interrupted, {}, stop.signal()};
                    throw std::runtime_error(file + ": " + keeper_text(keeper) + ", which keeps the day, did not answer within " +
                                             wait + "; nothing was changed (a stopped process goes on after kill -CONT " +
                                             std::to_string(keeper.pid) + ")");
                // The keeper has already begun, so the change may still be made; the message
                // therefore does not claim that nothing was changed.
                case DayRequest::Withdrawal::busy:
                    throw std::runtime_error(file + ": " + keeper_text(keeper) +
                                             " is making the change but has not answered; `ovra-ep status --history " +
                                             file + "` shows the day");
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

int show_history(const HistoryOptions& o) {
    // A plot path that cannot be used is refused before the day is read or anything is printed.
    if (!o.plot.empty()) check_plot_path(o.plot);
    const EP_History day = load_existing(o.file);
    if (!o.plot.empty()) plot_history(o.plot, day, standard_levels(o.file, day));
    if (o.json) {
        std::printf("%s\n", dump(history_json(day), 2).c_str());
    } else {
        print_history(stdout, day);
    }
    return 0;
}

int change_history(DayChange change, const HistoryOptions& o) {
    check_history_writable(o.file);
    const std::string role = std::string("history ") + change_name(change);
    // A listener that ends while asked is gone: the day is then nobody's.
    for (int attempt = 0;; ++attempt) {
        // Gives either the lock, and the change is made here, or the keeper that holds the day.
        auto taken = take_day(o.file, role);
        if (auto* lock = std::get_if<DayLock>(&taken)) {
            if (change == DayChange::reset) {
                reset_here(o, std::move(*lock));
            } else {
                set_updates_here(o, std::move(*lock), change == DayChange::resume ? 1 : 0);
            }
            return 0;
        }
        const DayKeeper keeper = std::get<DayKeeper>(taken);
        // Only a listener answers requests, so a day held by any other role is refused at once.
        // Attempts 0, 1 and 2 may ask a listener; a day still kept on the fourth try is refused as
        // well.
        if (keeper.role != "listen" || attempt >= 3) throw InputError(kept_message(o.file, keeper, role));
        // Checked only once a listener is found to keep the day, so --at still works on a day that
        // is nobody's.
        if (change == DayChange::reset && !o.at.empty()) {
            throw InputError("--at: " + o.file + " is kept by " + keeper_text(keeper) +
                             ", which starts the fresh day at its own clock's time; leave out --at, or stop the "
                             "listener first");
        }
        const Outcome outcome = ask_keeper(o.file, change, keeper);
        if (outcome.kind == Outcome::keeper_gone) continue;
        if (outcome.kind == Outcome::interrupted) {
            std::fprintf(stderr, "ovra-ep: interrupted; nothing was changed\n");
            // The shell's convention for a run ended by a signal: SIGINT, number 2, gives status
            // 130.
            return 128 + outcome.signal;
        }
        std::printf("%s: %s by %s, which keeps the day\n", o.file.c_str(), outcome.text.c_str(),
                    keeper_text(keeper).c_str());
        return 0;
    }
}

}  // namespace ovra::tool
