// Real sound servers for the live tests, each in a runtime directory of its
// own: PulseAudio headless, or PipeWire with WirePlumber and pipewire-pulse on
// a private session bus. Started here, and stopped by their process ids.
// The test process's environment points at the server, so every program the
// test starts (ovra-ep, pactl, paplay) reaches it and nothing else.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tool_fixture.h"

namespace live_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Kind { pulseaudio, pipewire };

inline const char* kind_name(Kind k) { return k == Kind::pulseaudio ? "PulseAudio" : "PipeWire"; }

// Starts `argv` (looked up on PATH) with its output in `log`.
inline pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> args;
        std::vector<std::string> copy = argv;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid` up to `limit`; its exit code, or -1 if it is still running.
inline int wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

// Signals `pid` and reaps it; SIGKILL if it has not gone in five seconds.
inline int stop(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return -1;
    ::kill(pid, sig);
    int code = wait_for(pid, 5s);
    if (code < 0) {
        ::kill(pid, SIGKILL);
        code = wait_for(pid, 5s);
    }
    return code;
}

// Runs a command to its end (at most 20 s); its exit code and output.
inline tool_test::Result command(const std::vector<std::string>& argv, const fs::path& scratch) {
    const fs::path log = scratch / ".command";
    fs::remove(log);
    const pid_t pid = spawn(argv, log);
    int code = wait_for(pid, 20s);
    if (code < 0) code = stop(pid, SIGKILL);
    tool_test::Result r{code, tool_test::read_file(log), {}};
    fs::remove(log);
    return r;
}

class LiveServer {
public:
    LiveServer(Kind kind, const fs::path& dir) : kind_(kind), dir_(dir) {
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir_ / "home");
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "home/.config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::unsetenv("PULSE_SERVER");
        ::unsetenv("DISPLAY");
        if (kind_ == Kind::pipewire) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "run/bus").string()).c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    ~LiveServer() {
        stop_all();
    }

    Kind kind() const { return kind_; }

    // Starts the server and waits until it answers.
    void start() {
        if (kind_ == Kind::pulseaudio) {
            pids_.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                   "--load=module-native-protocol-unix auth-anonymous=1"},
                                  dir_ / "server.log"));
        } else {
            if (bus_ <= 0) {
                bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + (dir_ / "run/bus").string()},
                             dir_ / "bus.log");
                wait_until([&] { return fs::exists(dir_ / "run/bus"); }, "the session bus");
            }
            pids_.push_back(spawn({"pipewire"}, dir_ / "server.log"));
            wait_until([&] { return fs::exists(dir_ / "run/pipewire-0"); }, "pipewire");
            pids_.push_back(spawn({"wireplumber"}, dir_ / "server.log"));
            pids_.push_back(spawn({"pipewire-pulse"}, dir_ / "server.log"));
        }
        // The server makes its socket's directory; a client asked too early
        // would make it first (libpulse does) and the server would then fail.
        wait_until([&] { return fs::exists(dir_ / "run/pulse/native"); }, kind_name(kind_));
        wait_until([&] { return pactl({"info"}).code == 0; }, kind_name(kind_));
    }

    // A null sink named `name`, at 48000 Hz, with `properties` (key=value ...).
    void add_sink(const std::string& name, const std::string& properties = "") {
        std::vector<std::string> args = {"load-module", "module-null-sink", "sink_name=" + name, "rate=48000"};
        if (!properties.empty()) args.push_back("sink_properties=" + properties);
        const auto r = pactl(args);
        ASSERT_EQ(r.code, 0) << r.out;
        modules_[name] = r.out.substr(0, r.out.find_first_of("\r\n"));
        wait_until([&] { return pactl({"list", "sinks", "short"}).out.find(name) != std::string::npos; }, name);
    }

    // The sink gone, as a headset switched off.
    void remove_sink(const std::string& name) {
        const auto r = pactl({"unload-module", modules_[name]});
        ASSERT_EQ(r.code, 0) << r.out;
        modules_.erase(name);
    }

    void set_volume(const std::string& sink, const std::string& volume) {
        const auto r = pactl({"set-sink-volume", sink, volume});
        ASSERT_EQ(r.code, 0) << r.out;
    }

    void set_default(const std::string& sink) {
        const auto r = pactl({"set-default-sink", sink});
        ASSERT_EQ(r.code, 0) << r.out;
        wait_until([&] { return pactl({"get-default-sink"}).out.find(sink) != std::string::npos; }, "default " + sink);
    }

    tool_test::Result pactl(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return command(argv, dir_);
    }

    // Plays `file` into `sink`, to its end.
    void play(const fs::path& file, const std::string& sink) const {
        const auto r = command({"paplay", "--device=" + sink, file.string()}, dir_);
        ASSERT_EQ(r.code, 0) << r.out;
    }

    // The server gone without a word, as in a crash.
    void kill_hard() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) wait_for(p, 5s);
        pids_.clear();
        modules_.clear();
    }

    void stop_all() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stop(*it);
        pids_.clear();
        if (bus_ > 0) stop(bus_);
        bus_ = -1;
    }

    std::string log() const { return tool_test::read_file(dir_ / "server.log"); }

    template <class Ready>
    void wait_until(Ready ready, const std::string& what, std::chrono::seconds limit = 15s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= end) {
                FAIL() << what << " not ready after " << limit.count() << " s; server log:\n" << log();
            }
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    Kind kind_;
    fs::path dir_;
    std::vector<pid_t> pids_;
    pid_t bus_ = -1;
    std::map<std::string, std::string> modules_;  // sink name -> the module that made it
};

}  // namespace live_test
