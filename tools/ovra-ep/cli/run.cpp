#include "cli/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include "cli/library_log.h"
#include "cli/stop_signals.h"
#include "errors.h"
#include "output/plot.h"
#include "output/report.h"
#include "session/civil_time.h"
#include "session/history_file.h"
#include "session/session.h"

namespace ovra::tool {

int32_t RunOptions::device_code() const { return device == "bt" ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE; }

std::string RunOptions::device_text() const {
    return device_code() == EP_DEVICE_BT_HEADSET ? "Bluetooth headset at volume " + std::to_string(volume)
                                                 : "earphone";
}

void add_run_options(CLI::App& cmd, RunOptions& o) {
    cmd.add_option("--device", o.device, "Output device: earphone, or bt for a Bluetooth headset")
        ->check(CLI::IsMember({"earphone", "bt"}))
        ->capture_default_str();
    cmd.add_option_function<int32_t>(
           "--volume", [&o](const int32_t& v) { o.volume = v, o.volume_given = true; },
           "Bluetooth volume step, 0 (quietest) to 15 (default 15); the earphone is metered as played")
        ->check(CLI::Range(0, 15));
    cmd.add_option("--block", o.block, "Frames per block handed to the meter")
        ->check(CLI::Range(1, 1 << 20))
        ->capture_default_str();
    cmd.add_option("--start", o.start,
                   "Simulated local date-time of the first frame, ISO 8601 (default: now, or where a loaded "
                   "history left off)");
    cmd.add_flag("--fresh-day", o.fresh_day, "Start the history over, even one loaded from --history");
    cmd.add_option("--history", o.history, "Keep the day in this file: loaded at start, saved at the end");
    cmd.add_option("--log", o.log, "Write the library's own log lines to this file");
    cmd.add_option("--plot", o.plot, "Draw the run into FILE.svg or FILE.png");
    cmd.add_flag("--per-second", o.per_second, "Print a row a second: time, weighted level in dBFS, score");
    cmd.add_flag("--json", o.json, "Print one JSON document instead of text");
}

namespace {

class ProgressBar {
public:
    ProgressBar(bool enabled, double total) : enabled_(enabled), total_(total) {}
    ~ProgressBar() { clear(); }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }
    void operator()(double seconds, int32_t percent) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        const int width = 30;
        const int filled = total_ > 0 ? static_cast<int>(width * std::min(1.0, seconds / total_)) : 0;
        std::fprintf(stderr, "\r[%s%s] %s of audio, day at %d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), format_duration(seconds).c_str(), percent);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    double total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Refuses an output path that is one of the run's inputs.
void keep_off_inputs(const std::string& output, const char* option, const RunPlan& plan) {
    struct stat out{};
    if (output.empty() || ::stat(output.c_str(), &out) != 0) return;
    for (const Input& in : plan.inputs) {
        struct stat st{};
        if (!in.path.empty() && in.path != "-" && ::stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino) {
            throw InputError(std::string(option) + ": " + output + " is one of the inputs; it would be overwritten");
        }
    }
}

}  // namespace

int run(RunPlan& plan, const RunOptions& o) {
    // 1. Everything that will be written, before any audio is read.
    for (const auto& [path, option] : {std::pair{o.log, "--log"}, {o.plot, "--plot"}, {o.history, "--history"}}) {
        keep_off_inputs(path, option, plan);
    }
    if (!o.plot.empty()) check_plot_path(o.plot);
    if (!o.history.empty()) check_history_writable(o.history);
    const bool replays = plan.repeat > 1 || plan.limit > 0;
    for (const Input& in : plan.inputs) {
        if (replays && in.path == "-") throw InputError("standard input cannot be played again: drop --repeat and --for");
        if (replays && in.file != nullptr && !in.file->seekable()) {
            throw InputError(in.file->name() + ": cannot be played again (not seekable)");
        }
    }

    // 2. The day: loaded and checked, or a fresh one.
    std::optional<EP_History> saved;
    if (!o.history.empty()) saved = load_history(o.history);
    EP_History day = saved.value_or(EP_History{});
    CivilSeconds start = civil_now();
    if (!o.start.empty()) {
        start = parse_iso8601(o.start);
    } else if (saved && !o.fresh_day) {
        start = from_date_time(saved->last_time);
    }
    if (saved && !o.fresh_day) {
        const CivilSeconds last = from_date_time(saved->last_time);
        // A run's last update lies up to six seconds after its audio's end; a
        // start from there on continues the day.
        if (start / history::kSecondsPerSlot < last / history::kSecondsPerSlot - 1) {
            throw InputError("--start " + format_iso8601(start) + " is before the last update of " + o.history +
                             " (" + format_iso8601(last) +
                             "): the library would start the day over; add --fresh-day to do so");
        }
        if (saved->enable == 0) {
            std::fprintf(stderr, "ovra-ep: %s: updates are paused, so the run adds nothing to the day "
                                 "(ovra-ep history resume %s)\n", o.history.c_str(), o.history.c_str());
        }
    }
    if (o.volume_given && o.device_code() == EP_DEVICE_EARPHONE) {
        std::fprintf(stderr, "ovra-ep: %s\n", kVolumeUnusedWarning);
    }

    const LibraryLog log(o.log);

    // 3. The plays.
    double planned = 0;
    for (const Input& in : plan.inputs) planned += in.source->duration().value_or(0.0);
    planned = plan.limit > 0 ? plan.limit : planned * plan.repeat;
    ProgressBar bar(!o.json && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO), planned);

    std::optional<StopSignals> stop(std::in_place);

    SimulatedClock clock(start);
    Session::Options so;
    so.block = o.block;
    so.fresh_day = !saved || o.fresh_day;
    so.log = log.file();
    so.stop = stop->flag();
    Session session(so, clock, day);

    std::vector<std::vector<Stretch>> plays(plan.inputs.size());
    std::vector<Stretch> all;
    double played = 0;
    for (int pass = 0; (plan.limit > 0 || pass < plan.repeat) && stop->signal() == 0; ++pass) {
        double this_pass = 0;
        for (std::size_t i = 0; i < plan.inputs.size() && stop->signal() == 0; ++i) {
            if (plan.limit > 0 && played >= plan.limit) break;
            Input& in = plan.inputs[i];
            if (pass > 0 && in.file != nullptr) in.file->rewind();
            const double before = played;
            const Stretch s = session.play(*in.source, plan.limit > 0 ? plan.limit - played : 0.0,
                                           [&](double seconds) { bar(before + seconds, session.day().percent); });
            if (in.file != nullptr && in.file->truncated() && pass == 0) {
                bar.clear();
                std::fprintf(stderr, "ovra-ep: warning: %s ends after %.1f s, before the end its header gives\n",
                             in.file->name().c_str(), s.seconds);
            }
            plays[i].push_back(s);
            all.push_back(s);
            played += s.seconds;
            this_pass += s.seconds;
        }
        if (this_pass <= 0 || (plan.limit > 0 && played >= plan.limit)) break;
    }
    const int stopped_by = stop->signal();
    stop.reset();  // from here a signal ends the program as it would anywhere
    if (stopped_by != 0) {
        bar.clear();
        std::fprintf(stderr, "ovra-ep: interrupted after %s of audio; nothing saved\n", format_duration(played).c_str());
        return 128 + stopped_by;
    }
    session.finish();
    bar.clear();

    // 4. The history first (what must not be lost), then the rest.
    if (!o.history.empty()) save_history(o.history, session.day());
    const Stretch total = merge("all input", all);
    if (!o.plot.empty()) plot_run(o.plot, plan.title, session.seconds(), session.day_points());

    std::vector<Stretch> files;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) files.push_back(merge(plan.inputs[i].source->name(), plays[i]));
    const double loudness = mean_score(total);
    if (o.json) {
        nlohmann::json doc;
        doc["files"] = nlohmann::json::array();
        for (const auto& s : files) doc["files"].push_back(stretch_json(s));
        doc["total"] = stretch_json(total);
        doc["day"] = day_json(session.day(), loudness);
        if (o.per_second) doc["per_second"] = seconds_json(session.seconds());
        std::printf("%s\n", dump(doc, 2).c_str());
    } else {
        if (o.per_second) print_seconds(stdout, session.seconds());
        for (const auto& s : files) print_stretch(stdout, s, "file");
        if (files.size() > 1) print_stretch(stdout, total, "total");
        print_day(stdout, session.day(), loudness);
        if (!o.history.empty()) std::printf("history saved to %s\n", o.history.c_str());
    }
    return 0;
}

}  // namespace ovra::tool
