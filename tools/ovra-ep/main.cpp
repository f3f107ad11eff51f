// ovra-ep: meters real audio files (or a generated test signal) through the
// library exactly as a phone's audio path does, and keeps a day's history.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_input.h"
#include "civil_time.h"
#include "errors.h"
#include "history_file.h"
#include "host_session.h"
#include "plot.h"
#include "report.h"
#include "test_signal.h"

namespace ovra::tool {

namespace {

struct RunOptions {
    std::string device = "earphone";
    int32_t volume = 15;
    int32_t block = 1024;
    int32_t update_every = 6;
    std::string start;
    int repeat = 1;
    std::string duration;
    std::string history;
    std::string log;
    std::string plot;
    bool per_second = false;
    bool json = false;
};

void add_run_options(CLI::App& cmd, RunOptions& o) {
    cmd.add_option("--device", o.device, "Output device")->check(CLI::IsMember({"earphone", "bt"}))->capture_default_str();
    cmd.add_option("--volume", o.volume, "Bluetooth volume step, 0 (quietest) to 15")
        ->check(CLI::Range(0, 15))
        ->capture_default_str();
    cmd.add_option("--block", o.block, "Frames per block handed to the meter")
        ->check(CLI::Range(1, 1 << 20))
        ->capture_default_str();
    cmd.add_option("--update-every", o.update_every, "Seconds of audio between takes folded into the history")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    cmd.add_option("--start", o.start, "Simulated local date-time of the first frame, ISO 8601 (default: now, "
                                       "or where a loaded history left off)");
    cmd.add_option("--history", o.history, "Keep the day in this file: loaded at start, saved at the end");
    cmd.add_option("--log", o.log, "Write the library's own log lines to this file");
    cmd.add_option("--plot", o.plot, "Draw the run into FILE.svg or FILE.png");
    cmd.add_flag("--per-second", o.per_second, "Print a row a second: time, RMS in dBFS, score");
    cmd.add_flag("--json", o.json, "Print one JSON document instead of text");
}

class ProgressBar {
public:
    ProgressBar(bool enabled, double total) : enabled_(enabled), total_(total) {}
    ~ProgressBar() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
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

struct FileLog {
    std::FILE* file = nullptr;
    ~FileLog() {
        if (file != nullptr) std::fclose(file);
    }
};

// Plays the sources (each once per pass, passes until --repeat or --for is
// met), reports, and saves the history. Everything the user named is checked
// before anything is written.
int run(std::vector<std::unique_ptr<Source>>& sources, const std::vector<double>& lengths, const RunOptions& o) {
    if (!o.plot.empty()) check_plot_name(o.plot);
    const double limit = o.duration.empty() ? 0.0 : parse_duration(o.duration);

    EP_History block{};
    std::optional<EP_History> saved;
    if (!o.history.empty()) saved = load_history(o.history);
    if (saved) block = *saved;

    SessionOptions so;
    so.device = o.device == "bt" ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE;
    so.volume = o.volume;
    so.block = o.block;
    so.update_every = o.update_every;
    so.fresh_history = !saved;
    so.start = !o.start.empty() ? parse_iso8601(o.start) : saved ? from_date_time(saved->last_time) : civil_now();

    FileLog log;
    if (!o.log.empty()) {
        log.file = std::fopen(o.log.c_str(), "w");
        if (log.file == nullptr) throw InputError(o.log + ": cannot be written");
        so.log = log.file;
    }

    double planned = 0;
    for (double l : lengths) planned += l;
    planned = limit > 0 ? limit : planned * o.repeat;
    ProgressBar bar(!o.json && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO), planned);

    HostSession session(so, block);
    std::vector<double> seconds(sources.size(), 0.0);
    std::vector<std::vector<HostSession::Span>> spans(sources.size());
    std::vector<EP_History> after(sources.size(), block);  // the day after each source's last play
    double played = 0;
    for (int pass = 0; limit > 0 || pass < o.repeat; ++pass) {
        double this_pass = 0;
        for (std::size_t i = 0; i < sources.size() && !(limit > 0 && played >= limit); ++i) {
            const std::size_t first = session.seconds().size();
            const double got = session.play(*sources[i], limit > 0 ? limit - played : 0.0,
                                            [&](double s, int32_t p) { bar(s, p); });
            spans[i].emplace_back(first, session.seconds().size());
            after[i] = session.block();
            seconds[i] += got;
            played += got;
            this_pass += got;
        }
        if (this_pass <= 0 || (limit > 0 && played >= limit)) break;
    }
    session.finish();

    std::vector<Summary> results;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        results.push_back(session.summarise(sources[i]->name(), spans[i], seconds[i], after[i]));
        results.back().rate = sources[i]->rate();
    }
    const Summary total = session.summarise("all input", {{0, session.seconds().size()}}, played, session.block());

    if (!o.plot.empty()) plot_run(o.plot, session.seconds(), session.day());
    if (!o.history.empty()) save_history(o.history, session.block());

    if (o.json) {
        nlohmann::json doc;
        doc["files"] = nlohmann::json::array();
        for (const auto& s : results) doc["files"].push_back(summary_json(s));
        doc["total"] = summary_json(total);
        doc["history"] = history_json(session.block());
        if (o.per_second) doc["per_second"] = seconds_json(session.seconds());
        std::printf("%s\n", doc.dump(2).c_str());
    } else {
        if (o.per_second) print_seconds(stdout, session.seconds());
        for (const auto& s : results) print_summary(stdout, s, "file");
        if (results.size() > 1) print_summary(stdout, total, "total");
        if (!o.history.empty()) std::printf("history saved to %s\n", o.history.c_str());
    }
    return 0;
}

int main_checked(int argc, char** argv) {
    CLI::App app{"ovra-ep: how much of a day's sound dose a listener takes in, metered as a phone does"};
    app.require_subcommand(1);

    RunOptions meter_options;
    std::vector<std::string> files;
    auto* meter = app.add_subcommand("meter", "Meter audio files (WAV, FLAC, Ogg/Vorbis, Opus, AIFF, ...)");
    meter->add_option("FILE", files, "Audio files, played in order")->required();
    add_run_options(*meter, meter_options);
    meter->add_option("--repeat", meter_options.repeat, "Play the input this many times")->check(CLI::Range(1, 100000));
    meter->add_option("--for", meter_options.duration, "Loop the input for this long (90s, 15m, 1h30m, 2d)")
        ->excludes(meter->get_option("--repeat"));

    RunOptions demo_options;
    demo_options.duration = "1h";
    std::string signal = "pink", level = "-12dBFS";
    int32_t demo_rate = 48000;
    auto* demo = app.add_subcommand("demo", "Meter a generated, calibrated test signal (an hour by default)");
    add_run_options(*demo, demo_options);
    demo->add_option("--signal", signal, "Test signal")->check(CLI::IsMember({"pink", "tone"}))->capture_default_str();
    demo->add_option("--level", level, "Signal level in dBFS RMS (0 dBFS: a full-scale sine)")->capture_default_str();
    demo->add_option("--rate", demo_rate, "Sample rate")->check(CLI::IsMember(supported_rates()))->capture_default_str();
    demo->add_option("--for", demo_options.duration, "How long to play")->capture_default_str();

    std::string history_path, history_plot;
    bool history_json_out = false;
    auto* history = app.add_subcommand("history", "Show a saved history: 24 hourly buckets, percentage, level");
    history->add_option("FILE", history_path, "History file")->required();
    history->add_option("--plot", history_plot, "Draw the 24 hours into FILE.svg or FILE.png");
    history->add_flag("--json", history_json_out, "Print one JSON document instead of text");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "ovra-ep: %s\n", e.what());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return 2;
    }

    if (meter->parsed()) {
        std::vector<std::unique_ptr<Source>> sources;
        std::vector<double> lengths;
        for (const auto& f : files) {
            auto in = std::make_unique<AudioInput>(f);
            lengths.push_back(static_cast<double>(in->frames()) / in->rate());
            sources.push_back(std::move(in));
        }
        return run(sources, lengths, meter_options);
    }
    if (demo->parsed()) {
        std::vector<std::unique_ptr<Source>> sources;
        sources.push_back(std::make_unique<TestSignal>(
            signal == "tone" ? TestSignal::Kind::Tone : TestSignal::Kind::PinkNoise, parse_level(level), demo_rate));
        const double length = parse_duration(demo_options.duration);
        return run(sources, {length}, demo_options);
    }
    // history
    if (!history_plot.empty()) check_plot_name(history_plot);
    const auto block = load_history(history_path);
    if (!block) throw InputError(history_path + ": no such file");
    if (!history_plot.empty()) plot_history(history_plot, *block);
    if (history_json_out) {
        std::printf("%s\n", history_json(*block).dump(2).c_str());
    } else {
        print_history(stdout, *block);
    }
    return 0;
}

}  // namespace

}  // namespace ovra::tool

int main(int argc, char** argv) {
    try {
        return ovra::tool::main_checked(argc, argv);
    } catch (const ovra::tool::InputError& e) {
        std::fprintf(stderr, "ovra-ep: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ovra-ep: %s\n", e.what());
        return 1;
    }
}
