// ovra-ep scan PATH...: every track of a music library on its own (a fresh
// meter, a fresh day), in parallel, one row each, sorted by path, and a total.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/run.h"
#include "output/report.h"
#include "output/scan_report.h"
#include "session/civil_time.h"
#include "session/track_scan.h"

namespace ovra::tool {

namespace {

struct ScanArgs {
    std::vector<std::string> paths;
    int jobs = 0;
    std::string device = "earphone";
    int32_t volume = 15;
    bool csv = false, json = false;
};

int run_scan(const ScanArgs& a) {
    const auto tracks = find_tracks(a.paths);
    const int jobs = a.jobs > 0 ? a.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int32_t device = a.device == "bt" ? EP_DEVICE_BT_HEADSET : EP_DEVICE_EARPHONE;

    const bool bar = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
    const auto began = std::chrono::steady_clock::now();
    const auto rows = scan_tracks(tracks, jobs, device, a.volume, [&](const ScanProgress& p) {
        if (!bar) return;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const int width = 30, filled = p.total > 0 ? static_cast<int>(width * p.done / p.total) : width;
        std::fprintf(stderr, "\r\033[K[%s%s] %zu/%zu tracks, %s of audio, %.0fx real time",
                     std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(), p.done, p.total,
                     format_duration(p.audio_seconds).c_str(), wall > 0 ? p.audio_seconds / wall : 0.0);
        std::fflush(stderr);
    });
    if (bar) std::fprintf(stderr, "\r\033[K");

    const TrackResult total = scan_total(rows);
    if (a.json) {
        std::printf("%s\n", dump(scan_json(rows, total), 2).c_str());
    } else if (a.csv) {
        print_scan_csv(stdout, rows, total);
    } else {
        print_scan_table(stdout, rows, total);
    }
    if (tracks.empty()) std::fprintf(stderr, "ovra-ep: no audio files found\n");
    return total.error.empty() ? 0 : 2;
}

}  // namespace

Command add_scan_command(CLI::App& app) {
    auto args = std::make_shared<ScanArgs>();
    auto* cmd = app.add_subcommand("scan", "Meter every track of a music library on its own: one row a track");
    cmd->add_option("PATH", args->paths, "Audio files and directories (walked for audio files)")->required();
    cmd->add_option("--jobs", args->jobs, "Tracks metered at a time (default: one per core)")->check(CLI::Range(1, 1024));
    cmd->add_option("--device", args->device, "Output device: earphone, or bt for a Bluetooth headset")
        ->check(CLI::IsMember({"earphone", "bt"}))
        ->capture_default_str();
    cmd->add_option("--volume", args->volume, "Bluetooth volume step, 0 (quietest) to 15")
        ->check(CLI::Range(0, 15))
        ->capture_default_str();
    auto* csv = cmd->add_flag("--csv", args->csv, "Print CSV");
    cmd->add_flag("--json", args->json, "Print one JSON document")->excludes(csv);
    return {cmd, [args] { return run_scan(*args); }};
}

}  // namespace ovra::tool
