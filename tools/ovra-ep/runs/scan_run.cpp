/*
 * Takes one scan from its options to its exit status: the paths become a list of tracks,
 * scan_tracks meters them while a callback redraws the progress bar, and the rows with their total
 * go to stdout as JSON, CSV or a table. Nothing is printed on stdout until the scan has ended, so
 * an interrupted one leaves no partial result there.
 */
#include "runs/scan_run.h"

#include <unistd.h>

#include <optional>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "stop_signals.h"
#include "errors.h"
#include "output/progress_bar.h"
#include "output/report.h"
#include "output/scan_report.h"
#include "time/civil_time.h"
#include "session/standard_meter.h"
#include "scan/track_scan.h"

namespace ovra::tool {

int run_scan(const ScanOptions& a) {
    const auto tracks = find_tracks(a.paths);
    if (tracks.empty()) {
        std::string named;
        for (const std::string& p : a.paths) named += (named.empty() ? "" : ", ") + p;
        throw InputError("no audio files in " + named);
    }
    // hardware_concurrency may return 0 when the count is unknown; the floor of 1 matters because
    // scan_tracks makes no headway with fewer than one job.
    const int jobs = a.jobs > 0 ? a.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

    const dose::Sensitivity sensitivity = dose::sensitivity_of(a.sensitivity);
    const auto began = std::chrono::steady_clock::now();
    std::vector<TrackResult> rows;
    std::size_t done = 0;
    {
        std::optional<StopSignals> stop(std::in_place);
        ProgressBar bar(isatty(STDERR_FILENO));
        rows = scan_tracks(tracks, jobs, a.device.device_code(), a.device.volume_step(), sensitivity, [&](const ScanProgress& p) {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            char text[160];
            std::snprintf(text, sizeof text, "%zu/%zu tracks, %s of audio, %.0fx real time", p.done, p.total,
                          format_duration(p.audio_seconds).c_str(), wall > 0 ? p.audio_seconds / wall : 0.0);
            bar.show(p.total > 0 ? static_cast<double>(p.done) / static_cast<double>(p.total) : 1.0, text);
            // Noted for the message below: the rows of a stopped scan do not tell how many tracks
            // were finished.
            done = p.done;
        }, stop->flag());
        // Read before the reset destroys the object that holds it. The exit status is 128 plus the
        // signal, so SIGINT (2) gives 130.
        const int stopped_by = stop->signal();
        stop.reset();
        if (stopped_by != 0) {
            bar.clear();
            std::fprintf(stderr, "ovra-ep: interrupted after %zu of %zu tracks; nothing printed\n", done,
                         tracks.size());
            return 128 + stopped_by;
        }
    }

    const TrackResult total = scan_total(rows);
    if (a.json) {
        std::printf("%s\n", dump(scan_json(rows, total, sensitivity), 2).c_str());
    } else if (a.csv) {
        print_scan_csv(stdout, rows, total, sensitivity);
    } else {
        print_scan_table(stdout, rows, total, sensitivity);
    }
    return total.error.empty() ? 0 : 2;
}

}  // namespace ovra::tool
