// Where the day, the week and devices.toml live by default: the day and the
// week side by side in the state directory whichever command asks, and the
// variables that say where, with what happens when they are unset or relative.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "day/state_paths.h"
#include "errors.h"

namespace {

using namespace ovra::tool;

// Sets (or, given none, unsets) an environment variable for one scope.
class Env {
public:
    Env(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Env() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(StatePaths, TheDayAndTheWeekLieSideBySide) {
    const struct {
        const char* what;
        std::optional<std::string> state, config, home;
        std::string dir, devices;
    } cases[] = {
        {"the variables", "/x/state", "/x/config", "/home/a", "/x/state/ovra-ep", "/x/config/ovra-ep/devices.toml"},
        {"HOME alone", std::nullopt, std::nullopt, "/home/a", "/home/a/.local/state/ovra-ep",
         "/home/a/.config/ovra-ep/devices.toml"},
        {"relative variables are not taken", "state", "config", "/home/a", "/home/a/.local/state/ovra-ep",
         "/home/a/.config/ovra-ep/devices.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Env state("XDG_STATE_HOME", c.state), config("XDG_CONFIG_HOME", c.config), home("HOME", c.home);
        EXPECT_EQ(default_history_path("listen"), c.dir + "/history.bin");
        EXPECT_EQ(default_dose_path("listen"), c.dir + "/dose.sqlite");
        EXPECT_EQ(default_dose_path("status"), default_dose_path("listen")) << "one week for every command";
        EXPECT_EQ(default_devices_path(), c.devices);
    }
}

namespace fs = std::filesystem;

// A day's week is dose.sqlite in the day's own directory, where a symlink
// to the day leads; the default day's is the default week.
TEST(StatePaths, EveryDayHasItsWeekBesideIt) {
    const fs::path dir = fs::temp_directory_path() / ("state_paths_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    fs::create_symlink("real/day.bin", dir / "link.bin");
    const struct {
        std::string day, week;
    } cases[] = {
        {"day.bin", "./dose.sqlite"},
        {"days/day.bin", "days/dose.sqlite"},
        {"/day.bin", "/dose.sqlite"},
        {(dir / "link.bin").string(), (dir / "real/dose.sqlite").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(dose_path_beside(c.day), c.week) << c.day;
    const Env state("XDG_STATE_HOME", "/x/state");
    EXPECT_EQ(dose_path_beside(default_history_path("listen")), default_dose_path("listen"));
    fs::remove_all(dir);
}

TEST(StatePaths, NoPlaceIsSaidNamingTheCommand) {
    const Env state("XDG_STATE_HOME", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt), home("HOME", std::nullopt);
    try {
        default_dose_path("status");
        FAIL() << "a path without a home";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("status: ", 0), 0u) << e.what();
    }
    EXPECT_THROW(default_history_path("history"), InputError);
    EXPECT_THROW(default_devices_path(), InputError);
}

}  // namespace
