/*
 * Meters tracks in parallel, one forked process a track, so that a file that crashes its decoder
 * costs that track's row and not the scan. A worker runs meter_track, writes the result as JSON
 * into a pipe and exits; scan_tracks polls the pipes, gathers the replies, reaps the workers and
 * fills each result in at its track's index. The order of the results is therefore that of the
 * tracks, whatever order the workers end in. The processes share no memory for results, so a field
 * crosses only if both to_json and from_json carry it.
 */
#include "scan/track_scan.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>

#include "day/day.h"
#include "errors.h"
#include "ovra_files/fd.h"
#include "session/clock.h"
#include "session/library_log.h"
#include "session/session.h"
#include "session/standard_meter.h"
#include "sources/audio_file.h"

namespace ovra::tool {

namespace {

// Every track's clock starts here: one play on a fresh day, the date of no
// consequence, the same in every worker.
constexpr CivilSeconds kScanStart = 946684800;  // 2000-01-01T00:00:00

// The path is left out, as the parent knows it from the track's index.
nlohmann::json to_json(const TrackResult& r) {
    return {{"error", r.error},
            {"note", r.note},
            {"seconds", r.seconds},
            {"rate", r.rate},
            {"channels", r.channels},
            {"accumulated", r.accumulated},
            {"dose_units", r.dose_units},
            {"max_score", r.max_score},
            {"seconds_per_step", r.seconds_per_step},
            {"standard_energy_pa2s", r.standard_energy_pa2s}};
}

// A missing key or a wrong type throws; scan_tracks turns that into an error on the track's row.
TrackResult from_json(const std::string& path, const nlohmann::json& j) {
    TrackResult r;
    r.path = path;
    r.error = j.at("error").get<std::string>();
    r.note = j.at("note").get<std::string>();
    r.seconds = j.at("seconds");
    r.rate = j.at("rate");
    r.channels = j.at("channels");
    r.accumulated = j.at("accumulated");
    r.dose_units = j.at("dose_units");
    r.max_score = j.at("max_score");
    r.seconds_per_step = j.at("seconds_per_step");
    r.standard_energy_pa2s = j.at("standard_energy_pa2s");
    return r;
}

// A child process and the read end of its pipe. Whoever takes one out of the running list must
// close the descriptor and wait for the process, or both stay behind.
struct Worker {
    pid_t pid;
    int fd;
    std::size_t track;
    // Grows read by read, and is parsed once the pipe has ended.
    std::string reply;
};

Worker start_worker(std::size_t index, const std::string& path, int32_t device, int32_t volume,
                    const dose::Sensitivity& sensitivity) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    // Empties the stdio buffers before the fork; otherwise the child would hold a copy of the
    // pending text, which could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // A worker ends at a stop signal as any program does; only the scan
        // itself notes it and ends the workers it still has.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::close(fds[0]);
        // An error text may quote a file name that is not valid UTF-8; with the replace handler
        // dump substitutes the bad bytes instead of throwing.
        const std::string line = to_json(meter_track(path, device, volume, sensitivity)).dump(-1, ' ', false,
                                                                                 nlohmann::json::error_handler_t::replace);
        ::_exit(files::write_all(fds[1], line) ? 0 : 3);
    }
    ::close(fds[1]);
    // With the parent's write end closed, the worker holds the last one, and its exit is what ends
    // the reading. Later workers do not inherit it either.
    return {pid, fds[0], index, {}};
}

// Called for a worker that did not exit with 0. Exit 3 is start_worker's own, for a reply that
// could not be written.
std::string death_of(int status) {
    if (WIFSIGNALED(status)) return std::string("the worker metering it died (") + strsignal(WTERMSIG(status)) + ")";
    return "the worker metering it failed (exit " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace

// Failures that arrive as standard exceptions end up in the result's error, so one bad file still
// gives a row.
TrackResult meter_track(const std::string& path, int32_t device, int32_t volume, const dose::Sensitivity& sensitivity) {
    TrackResult r;
    r.path = path;
    try {
        AudioFile file(path, device, volume);
        r.rate = file.rate();
        r.channels = file.channels();
        const LibraryLog quiet;
        EP_History day{};
        SimulatedClock clock(kScanStart);
        StandardMeter standard(sensitivity);
        Session::Options so;
        so.standard = &standard;
        Session session(so, clock, day);
        const Stretch s = session.play(file, 0.0);
        // The order counts: the session is finished, then the meter flushed, and then the energy
        // taken.
        session.finish();
        standard.flush();
        r.standard_energy_pa2s = standard.take(s.seconds).energy_pa2s;
        r.seconds = s.seconds;
        r.accumulated = s.accumulated;
        r.seconds_per_step = s.seconds_per_step;
        r.dose_units = day_total(day);
        // Covers the seconds of this play, end_second itself left out.
        for (std::size_t i = s.first_second; i < s.end_second; ++i) {
            r.max_score = std::max(r.max_score, session.seconds()[i].score);
        }
        if (file.truncated()) r.note = "ends before the end its header gives";
    } catch (const std::exception& e) {
        r.error = e.what();
        // The row already names the track, so "a.flac: bad header" for the path a.flac is cut to
        // "bad header".
        const std::string prefix = path + ": ";
        if (r.error.rfind(prefix, 0) == 0) r.error.erase(0, prefix.size());
    }
    return r;
}

// `jobs` must be at least 1, or no worker starts and the loop does not end. After a stop the
// results of unfinished tracks are left as default entries, so the caller has to check its stop
// flag before using them.
std::vector<TrackResult> scan_tracks(const std::vector<FoundTrack>& tracks, int jobs, int32_t device, int32_t volume,
                                     const dose::Sensitivity& sensitivity,
                                     const std::function<void(const ScanProgress&)>& progress,
                                     const std::atomic<int>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load() != 0; };
    std::vector<TrackResult> results(tracks.size());
    ScanProgress p;
    p.total = tracks.size();
    std::vector<Worker> running;
    std::size_t next = 0;
    const auto finished = [&](std::size_t i, TrackResult r) {
        p.audio_seconds += r.seconds;
        results[i] = std::move(r);
        ++p.done;
        if (progress) progress(p);
    };
    while (next < tracks.size() || !running.empty()) {
        if (stopped()) {
            // SIGKILL cannot be ignored, so the wait that follows is short; it also keeps the dead
            // workers from staying as zombies.
            for (const Worker& w : running) {
                ::kill(w.pid, SIGKILL);
                ::close(w.fd);
                while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        while (next < tracks.size() && static_cast<int>(running.size()) < jobs) {
            const std::size_t i = next++;
            // A track already known to be bad is finished at once and takes up no worker.
            if (!tracks[i].error.empty()) {
                TrackResult r;
                r.path = tracks[i].path;
                r.error = tracks[i].error;
                finished(i, std::move(r));
                continue;
            }
            running.push_back(start_worker(i, tracks[i].path, device, volume, sensitivity));
        }
        // The remaining tracks may all have been bad; poll would then wait on an empty list,
        // without end when there is no stop flag.
        if (running.empty()) continue;
        std::vector<pollfd> fds;
        for (const Worker& w : running) fds.push_back({w.fd, POLLIN, 0});
        // A signal may land between the check of the flag and this call, or not interrupt it, so
        // with a flag the wait is cut to 100 ms.
        if (::poll(fds.data(), fds.size(), stop != nullptr ? 100 : -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        // Goes backwards because erase shifts the workers after k. With three workers, erasing 1
        // moves 2 into its place, but 2 has been handled, and 0 still matches fds[0].
        for (std::size_t k = fds.size(); k-- > 0;) {
            // Any event counts, not just POLLIN: a worker that dies without writing shows up as a
            // hang-up, and the read then returns 0.
            if (fds[k].revents == 0) continue;
            Worker& w = running[k];
            char buf[4096];
            const ssize_t n = ::read(w.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                w.reply.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            ::close(w.fd);
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            TrackResult r;
            r.path = tracks[w.track].path;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                try {
                    r = from_json(r.path, nlohmann::json::parse(w.reply));
                } catch (const std::exception&) {
                    r.error = "the worker metering it gave no result";
                }
            } else {
                r.error = death_of(status);
            }
            // Comes before the erase, since w refers to the element about to be removed.
            finished(w.track, std::move(r));
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    return results;
}

}  // namespace ovra::tool
