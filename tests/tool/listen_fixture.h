// The live tests' fixture: a real sound server per test (PulseAudio or
// PipeWire, as the test's parameter says), listeners started and stopped by
// their process ids, and what their lines and files say.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "live_server.h"
#include "ovra_ep.h"
#include "time/date_time.h"
#include "tool_fixture.h"

namespace live_test {

using namespace std::chrono_literals;
using tool_test::read_history;

// Seconds of a 1 kHz square wave of peak `peak` (1.0 = full scale), stereo,
// 48 kHz, after `lead` seconds of silence.
inline void write_square(const fs::path& path, double peak, int seconds, int lead = 0) {
    std::vector<short> data;
    for (int i = 0; i < 48000 * seconds; ++i) {
        const auto v = i < 48000 * lead ? short{0}
                                        : static_cast<short>(std::lround(peak * 32767.0 * ((i / 24) % 2 ? 1 : -1)));
        data.push_back(v);
        data.push_back(v);
    }
    tool_test::write_samples(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, data);
}

inline int64_t utc_now() { return static_cast<int64_t>(std::time(nullptr)); }

// The history's last update as seconds since the epoch (the tests run in UTC).
inline int64_t last_update(const EP_History& h) { return ovra::tool::from_date_time(h.last_time); }

inline std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Seconds since the epoch of a JSON line's local "time" (the tests run in UTC).
inline int64_t time_of(const nlohmann::json& line) {
    std::tm t{};
    std::sscanf(line["time"].get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                &t.tm_hour, &t.tm_min, &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&t));
}


// A second's weighted energy, 1.0 = full scale (0 for silence).
inline double energy_of(const nlohmann::json& second) {
    return second["weighted_dbfs"].is_null() ? 0.0 : std::pow(10.0, second["weighted_dbfs"].get<double>() / 10);
}

// The processes whose parent is `pid`, and their states (Z: a zombie).
inline std::string children_of(pid_t pid) {
    std::string states;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read as the process may end meanwhile: a failed read is no process.
        std::string stat(512, '\0');
        std::FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
        if (f == nullptr) continue;
        stat.resize(std::fread(stat.data(), 1, stat.size(), f));
        std::fclose(f);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) states += state;
    }
    return states;
}

class Listen : public tool_test::ToolTest, public ::testing::WithParamInterface<Kind> {
public:
    void SetUp() override {
        ToolTest::SetUp();
        server_ = std::make_unique<LiveServer>(GetParam(), at("server"));
        server_->start();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        for (auto& l : listeners_) live_test::stop(l.pid, SIGKILL);
        for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) live_test::stop(*it);
        server_.reset();
        ToolTest::TearDown();
    }

    struct Listener {
        pid_t pid;
        fs::path out, err;
        std::string stdout_text() const { return tool_test::read_file(out); }
        std::string stderr_text() const { return tool_test::read_file(err); }
    };

    Listener& listen(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> all = {"listen"};
        all.insert(all.end(), args.begin(), args.end());
        Listener l{0, at(name + ".out"), at(name + ".err")};
        l.pid = start(all, l.out, l.err);
        listeners_.push_back(l);
        return listeners_.back();
    }

    // Waits until the listener's standard error says `what` `times` times.
    void wait_for_notice(const Listener& l, const std::string& what, std::size_t times = 1,
                         std::chrono::seconds limit = 15s) {
        server_->wait_until([&] { return count(l.stderr_text(), what) >= times; },
                            "'" + what + "' from listen (it said: " + l.stderr_text() + ")", limit);
    }

    // Waits until the history at `path` has been updated at or after `t`.
    EP_History wait_for_update(const fs::path& path, int64_t t, std::chrono::seconds limit = 15s) {
        server_->wait_until([&] { return fs::exists(path) && last_update(read_history(path)) >= t; },
                            "an update of " + path.string() + " at " + std::to_string(t), limit);
        return read_history(path);
    }

    int end(Listener& l, int sig = SIGTERM) {
        const int code = live_test::stop(l.pid, sig);
        l.pid = 0;
        return code;
    }

    // What `ovra-ep meter` gives for `file`: per-second scores and the day's percentage.
    struct Reference {
        std::vector<float> scores;
        int percent;
        std::vector<double> energy;  // each second's weighted energy, 1.0 = full scale
        double loudest_dba;          // the standard's loudest second
    };
    Reference meter(const fs::path& file, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"meter", "--json", "--per-second", file.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        Reference ref{{}, doc["day"]["percent"].get<int>(), {}, -INFINITY};
        for (const auto& row : doc["per_second"]) {
            ref.scores.push_back(row["score"].get<float>());
            ref.energy.push_back(energy_of(row));
            if (!row["dba"].is_null()) ref.loudest_dba = std::max(ref.loudest_dba, row["dba"].get<double>());
        }
        return ref;
    }

    // A notification service on the session bus (started here where the
    // server did not start one): dunst on a virtual display, printing every
    // notice to notices.log. Its context menu is answered by choose().
    void start_notification_service() {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            const fs::path bus = at("notices-bus");
            helpers_.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()},
                                     at("bus.log")));
            server_->wait_until([&] { return fs::exists(bus); }, "the session bus");
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
        }
        tool_test::write_file(at("choose"), "#!/bin/sh\nexit 1\n");
        fs::permissions(at("choose"), fs::perms::owner_all);
        fs::create_directories(at("server/home/.config/dunst"));
        tool_test::write_file(at("server/home/.config/dunst/dunstrc"), "[global]\n    dmenu = " + at("choose").string() + "\n");
        helpers_.push_back(spawn({"sh", "-c", "exec Xvfb -nolisten tcp -displayfd 3 3>'" + at("display").string() + "'"},
                                 at("x.log")));
        server_->wait_until([&] { return !tool_test::read_file(at("display")).empty(); }, "Xvfb");
        std::string number = tool_test::read_file(at("display"));
        number.erase(number.find_last_not_of("\n") + 1);
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        helpers_.push_back(spawn({"dunst", "-print"}, at("notices.log")));
        server_->wait_until(
            [&] {
                return command({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"},
                               dir_)
                           .out.find("true") != std::string::npos;
            },
            "dunst");
        ::unsetenv("DISPLAY");
    }

    // Chooses the action labelled `label` on a notice that dunst shows, as
    // a person would from its context menu.
    void choose(const std::string& label) {
        tool_test::write_file(at("choose"), "#!/bin/sh\nexec grep -m1 -F '" + label + "'\n");
        server_->wait_until(
            [&] { return count(tool_test::read_file(at("notices.log")), label) > 0; },
            "a notice offering " + label + " (dunst printed: " + tool_test::read_file(at("notices.log")) + ")");
        const auto r = command({"dunstctl", "context"}, dir_);
        EXPECT_EQ(r.code, 0) << r.out;
    }

    std::unique_ptr<LiveServer> server_;
    std::deque<Listener> listeners_;  // a deque: the references listen() hands out stay valid
    std::vector<pid_t> helpers_;  // other programs a test starts, stopped after it
};

}  // namespace live_test
