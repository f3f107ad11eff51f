#include "runs/file_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "day/day_start.h"
#include "files/outputs.h"
#include "stop_signals.h"
#include "day/day.h"
#include "day/history_file.h"
#include "day/state_paths.h"
#include "errors.h"
#include "ovra_files/paths.h"
#include "ovra_dose/dose_store.h"
#include "output/plot.h"
#include "output/progress_bar.h"
#include "output/report.h"
#include "time/civil_time.h"
#include "session/clock.h"
#include "session/library_log.h"
#include "session/session.h"
#include "session/standard_meter.h"

namespace ovra::tool {

namespace {

// Refuses an output path that is one of the run's inputs.
void keep_off_inputs(const std::string& output, const char* option, const RunPlan& plan) {
    struct stat out{};
    if (output.empty() || ::stat(output.c_str(), &out) != 0) return;
    for (const Input& in : plan.inputs) {
        struct stat st{};
        if (!in.path.empty() && in.path != "-" && ::stat(in.path.c_str(), &st) == 0 && files::same_file(st, out)) {
            throw InputError(std::string(option) + ": " + output + " is one of the inputs; it would be overwritten");
        }
    }
}

// 1. Everything that will be written, and every input that must play again,
// before any audio is read.
void check_outputs(const RunPlan& plan, const FileRunOptions& o) {
    const std::vector<std::pair<std::string, const char*>> outputs = {
        {o.history, "--history"}, {o.plot, "--plot"}, {o.log, "--log"}};
    for (const auto& [path, option] : outputs) keep_off_inputs(path, option, plan);
    refuse_shared_outputs(outputs);
    if (!o.plot.empty()) check_plot_path(o.plot);
    if (!o.history.empty()) check_history_writable(o.history);
    const bool replays = plan.repeat > 1 || plan.limit > 0;
    for (const Input& in : plan.inputs) {
        if (replays && in.path == "-") throw InputError("standard input cannot be played again: drop --repeat and --for");
        if (replays && in.file != nullptr && !in.file->seekable()) {
            throw InputError(in.file->name() + ": cannot be played again (not seekable)");
        }
    }
}

struct LoadedDay {
    std::optional<OpenDay> day;  // the day of --history, when there is one: held until it is saved
    std::optional<EP_History> saved;  // what it held
    StandardSeconds start = 0;        // the clock's start
    DayStart begins;                  // how the saved day meets the run
};

// The seven days beside a kept day, taken once the run has played (so a
// refused or interrupted run makes none): refused, with nothing saved, when
// a listener keeps them or they are no dose database.
std::unique_ptr<dose::DoseStore> open_week(const std::string& path) {
    try {
        return std::make_unique<dose::DoseStore>(path, dose::DoseStore::Options{});
    } catch (const dose::StoreBusy& e) {
        throw InputError(path + ": the seven-day dose beside the day is kept by a listener" +
                         (e.owner_pid() > 0 ? " (pid " + std::to_string(e.owner_pid()) + ")" : std::string()) +
                         "; stop it first, or give --history a day in another directory");
    } catch (const dose::StoreError& e) {
        throw InputError(e.what());
    }
}

// The run's seconds added to the seven days at the run's own times, each
// at its start: the library's second of the same index ends it (the one
// after the library's last follows on); and the library's seconds to the
// day's shares (no application's: a file run has no streams), after the
// shares of the day before where the run started the day over. Said when a
// write fails: the day is saved already, and the seconds are lost.
void add_to_week(dose::DoseStore& week, const Session& session, const StandardMeter& standard,
                 const std::string& device, StandardSeconds run_start, bool fresh_day) {
    const std::vector<SecondScore>& library = session.seconds();
    if (fresh_day) week.start_day_over();
    if (session.day().enable != 0) {
        for (const SecondScore& s : library) {
            week.add_day_second(utc_from_standard(static_cast<StandardSeconds>(std::floor(s.at - 1.0))), s.score);
        }
    }
    double next = static_cast<double>(run_start);  // where a second that the library has not stamped starts
    const std::vector<StandardSecond>& seconds = standard.seconds();
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const double start = i < library.size() ? library[i].at - 1.0 : next;
        next = start + 1.0;
        const int64_t wall = utc_from_standard(static_cast<StandardSeconds>(std::floor(start)));
        week.add_second(wall, device, seconds[i].energy_pa2s, seconds[i].dba);
    }
    week.flush();
    if (const auto& failure = week.write_state().failure) {
        std::fprintf(stderr, "ovra-ep: %s; the run's seconds are not in the seven-day dose\n", failure->c_str());
    }
}

// 2. The day: taken, loaded and checked, or a fresh one; and where the clock starts.
// `audio_seconds`: how long the plays last, where a run that ends now knows it.
LoadedDay load_day(const FileRunOptions& o, double audio_seconds) {
    LoadedDay d;
    if (!o.history.empty()) {
        d.day.emplace(open_day(o.history, o.command, false));
        d.saved = d.day->saved;
    }
    d.start = standard_now();
    if (o.ends_now) d.start -= static_cast<StandardSeconds>(std::ceil(audio_seconds));
    if (!o.start.empty()) {
        d.start = for_option("--start", [&] { return parse_local_time(o.start); });
    } else if (d.saved && !o.fresh_day) {
        const StandardSeconds left_off = from_date_time(d.saved->last_time);
        d.start = o.ends_now ? std::max(d.start, left_off) : left_off;
    }
    d.begins = day_start(d.saved, d.start, o.fresh_day);
    if (d.saved && !o.fresh_day) {
        const StandardSeconds last = from_date_time(d.saved->last_time);
        // A run's last update lies up to six seconds after its audio's end; a
        // start from there on continues the day.
        if (d.start / history::kSecondsPerSlot < last / history::kSecondsPerSlot - 1) {
            throw InputError("--start " + format_local_time(d.start) + " is before the last update of " + o.history +
                             " (" + format_local_time(last) +
                             "): the library would start the day over; add --fresh-day to do so");
        }
        if (d.begins.over) {
            std::fprintf(stderr, "ovra-ep: %s\n", day_over_words(o.history, *d.saved, d.start).c_str());
        } else if (d.begins.paused) {
            std::fprintf(stderr, "ovra-ep: %s: updates are paused, so the run adds nothing to the day "
                                 "(ovra-ep history resume %s)\n", o.history.c_str(), o.history.c_str());
        }
    }
    return d;
}

struct Plays {
    std::vector<std::vector<Stretch>> per_input;  // every play of each input
    std::vector<Stretch> all;                     // in playing order
    std::vector<StandardDose> standard;           // the standard's dose of each input, all its plays
    StandardDose standard_all;
    double seconds = 0;                           // audio played in all
    int stopped_by = 0;                           // the signal that stopped them, if one did
};

// 3. The plays: the inputs in order, once, --repeat times or looping --for a
// duration, on the session's clock.
Plays play_all(RunPlan& plan, Session& session, StandardMeter& standard, const StopSignals& stop, ProgressBar& bar) {
    double planned = 0;
    for (const Input& in : plan.inputs) planned += in.source->duration().value_or(0.0);
    planned = plan.limit > 0 ? plan.limit : planned * plan.repeat;

    Plays p;
    p.per_input.resize(plan.inputs.size());
    p.standard.resize(plan.inputs.size());
    std::size_t last = 0;  // the input played last
    for (int pass = 0; (plan.limit > 0 || pass < plan.repeat) && stop.signal() == 0; ++pass) {
        double this_pass = 0;
        for (std::size_t i = 0; i < plan.inputs.size() && stop.signal() == 0; ++i) {
            if (plan.limit > 0 && p.seconds >= plan.limit) break;
            Input& in = plan.inputs[i];
            if (pass > 0 && in.file != nullptr) in.file->rewind();
            const double before = p.seconds;
            const Stretch s = session.play(*in.source, plan.limit > 0 ? plan.limit - p.seconds : 0.0,
                                           [&](double seconds) {
                                               const double played = before + seconds;
                                               bar.show(planned > 0 ? played / planned : 0.0,
                                                        format_duration(played) + " of audio, day at " +
                                                            std::to_string(session.day().percent) + "%");
                                           });
            if (in.file != nullptr && in.file->truncated() && pass == 0) {
                bar.clear();
                const std::string shown = in.path == "-" ? "standard input" : in.file->name();
                std::fprintf(stderr, "ovra-ep: warning: %s ends after %.1f s, before the end its header gives\n",
                             shown.c_str(), s.seconds);
            }
            p.per_input[i].push_back(s);
            p.all.push_back(s);
            const StandardDose d = standard.take(s.seconds);
            p.standard[i] += d;
            p.standard_all += d;
            last = i;
            p.seconds += s.seconds;
            this_pass += s.seconds;
        }
        if (this_pass <= 0 || (plan.limit > 0 && p.seconds >= plan.limit)) break;
    }
    // The second still open at the audio's end counts for the standard's
    // dose, with the input that played last.
    standard.flush();
    const StandardDose tail = standard.take(0.0);
    if (!p.standard.empty()) p.standard[last] += tail;
    p.standard_all += tail;
    p.stopped_by = stop.signal();
    return p;
}

// 4. The report: per input, the whole run and the day.
void report(const RunPlan& plan, const FileRunOptions& o, const Session& session, const StandardMeter& standard,
            const Plays& plays) {
    const Stretch total = merge("all input", plays.all);
    std::vector<Stretch> files;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        files.push_back(merge(plan.inputs[i].source->name(), plays.per_input[i]));
    }
    const double loudness = mean_score(total);
    if (o.json) {
        nlohmann::json doc;
        doc["files"] = nlohmann::json::array();
        for (std::size_t i = 0; i < files.size(); ++i) doc["files"].push_back(stretch_json(files[i], plays.standard[i]));
        doc["total"] = stretch_json(total, plays.standard_all);
        doc["sensitivity"] = sensitivity_json(standard.sensitivity());
        doc["day"] = day_json(session.day(), loudness);
        if (o.per_second) doc["per_second"] = seconds_json(session.seconds(), standard);
        std::printf("%s\n", dump(doc, 2).c_str());
    } else {
        if (o.per_second) print_seconds(stdout, session.seconds(), standard);
        const dose::Sensitivity& sensitivity = standard.sensitivity();
        for (std::size_t i = 0; i < files.size(); ++i) print_stretch(stdout, files[i], plays.standard[i], sensitivity, "file");
        if (files.size() > 1) print_stretch(stdout, total, plays.standard_all, sensitivity, "total");
        print_day(stdout, session.day(), loudness);
        if (!o.history.empty()) std::printf("history saved to %s\n", o.history.c_str());
    }
}

}  // namespace

int run_files(RunPlan& plan, const FileRunOptions& o) {
    check_outputs(plan, o);
    const LoadedDay loaded = load_day(o, plan.limit);
    EP_History day = loaded.saved.value_or(EP_History{});
    const LibraryLog log(o.log);

    std::optional<StopSignals> stop(std::in_place);
    ProgressBar bar(isatty(STDERR_FILENO));
    SimulatedClock clock(loaded.start);
    Session::Options so;
    so.block = o.block;
    so.fresh_day = loaded.begins.fresh;
    so.stop = stop->flag();
    // The standard's meter beside the library's on a core of its own where
    // there is one to spare: the same numbers, in about half the time.
    StandardMeter::Options standard_options;
    standard_options.own_thread = StandardMeter::has_spare_core();
    StandardMeter standard(dose::sensitivity_of(o.sensitivity), standard_options);
    so.standard = &standard;
    Session session(so, clock, day);
    carry_pause(loaded.begins, day);
    const Plays plays = play_all(plan, session, standard, *stop, bar);
    stop.reset();  // from here a signal ends the program as it would anywhere
    if (plays.stopped_by != 0) {
        bar.clear();
        std::fprintf(stderr, "ovra-ep: interrupted after %s of audio; nothing saved\n",
                     format_duration(plays.seconds).c_str());
        return 128 + plays.stopped_by;
    }
    session.finish();
    bar.clear();

    // The history first (what must not be lost), then its week, then the rest.
    if (loaded.day) {
        const std::unique_ptr<dose::DoseStore> week = open_week(dose_path_beside(o.history));
        save_history(loaded.day->lock.target(), session.day());
        add_to_week(*week, session, standard, o.command, loaded.start, loaded.begins.fresh);
    }
    if (!o.plot.empty()) {
        std::vector<double> dba;
        for (const StandardSecond& s : standard.seconds()) dba.push_back(s.dba);
        plot_run(o.plot, plan.title, session.seconds(), dba, session.day_points());
    }
    report(plan, o, session, standard, plays);
    return 0;
}

}  // namespace ovra::tool
