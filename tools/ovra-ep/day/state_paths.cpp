#include "day/state_paths.h"

#include <cstdlib>

#include "errors.h"
#include "ovra_files/paths.h"

namespace ovra::tool {

namespace {

// $VARIABLE/ovra-ep when the variable holds an absolute path, else
// $HOME/FALLBACK/ovra-ep; empty when neither is set.
std::string app_directory(const char* variable, const char* fallback) {
    const char* base = std::getenv(variable);
    if (base != nullptr && base[0] == '/') return std::string(base) + "/ovra-ep";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/" + fallback + "/ovra-ep";
}

}  // namespace

std::string state_directory(const std::string& command) {
    std::string dir = app_directory("XDG_STATE_HOME", ".local/state");
    if (dir.empty()) throw InputError(command + ": no --history given, and neither XDG_STATE_HOME nor HOME is set");
    return dir;
}

std::string default_history_path(const std::string& command) { return state_directory(command) + "/history.bin"; }

std::string default_dose_path(const std::string& command) { return state_directory(command) + "/dose.sqlite"; }

std::string dose_path_beside(const std::string& history) {
    const std::string dir = files::directory_of(files::final_target(history));
    return dir + (dir.back() == '/' ? "" : "/") + "dose.sqlite";
}

std::string default_devices_path() {
    const std::string dir = app_directory("XDG_CONFIG_HOME", ".config");
    if (dir.empty()) throw InputError("devices.toml: neither XDG_CONFIG_HOME nor HOME is set, so it has no place");
    return dir + "/devices.toml";
}

dose::DeviceSettingsFile load_device_settings() {
    try {
        return dose::DeviceSettingsFile::load(default_devices_path());
    } catch (const dose::SettingsError& e) {
        throw InputError(e.what());
    }
}

}  // namespace ovra::tool
