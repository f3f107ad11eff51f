// What a person says of a device, kept in devices.toml: per sink name, and for
// a Bluetooth device per address (so a headset is known whichever sink it
// comes back as), its kind, its sensitivity, a volume ceiling and a limit at
// the ear (held by a limiter in front of it); and, for the listener, whether
// it protects as well as measures.
//
//   protect = true             # lower the volume past the standard's limits
//
//   [sink."alsa_output.usb-Sennheiser_HD_660-00.analog-stereo"]
//   kind = "ear"
//   sensitivity = 104.5        # dB SPL at the ear for 0 dBFS(A)
//   limit = 85                 # dBA at the ear, never passed
//
//   [bluetooth."00:1B:66:A1:B2:C3"]
//   kind = "bt"
//   max-volume = 80            # percent
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ovra_dose/level.h"
#include "ovra_dose/sink_kind.h"

namespace ovra::dose {

// A settings file that cannot be read or written, or says something wrong:
// the message names the file and, for what it says, the line.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int32_t kMinMaxVolume = 1;
inline constexpr int32_t kMaxMaxVolume = 150;  // percent: a sound server can go past 100 %
inline constexpr double kMinLimitDba = 70.0;   // the level at the ear that a limiter holds
inline constexpr double kMaxLimitDba = 100.0;

// Each field is what the person set; unset ones fall back to what the server says.
struct DeviceSettings {
    std::optional<SinkKind> kind;
    std::optional<double> sensitivity_db;
    std::optional<int32_t> max_volume_percent;
    std::optional<double> limit_dba{};  // dBA at the ear

    bool operator==(const DeviceSettings&) const = default;
};

// One field of DeviceSettings, for taking it away again.
enum class Setting { kind, sensitivity, max_volume, limit };

// A Bluetooth address in its one spelling, "00:1B:66:A1:B2:C3"; none if
// `address` is not six hexadecimal pairs joined by colons.
std::optional<std::string> normal_bluetooth_address(std::string_view address);

class DeviceSettingsFile {
public:
    // Reads `path`; a missing file is an empty one. Throws SettingsError for a
    // file that cannot be read or is not a valid settings file.
    static DeviceSettingsFile load(const std::string& path);

    // The settings for a sink: its Bluetooth address's first, when it has one
    // that the file knows, else its name's.
    std::optional<DeviceSettings> find(std::string_view sink_name, std::string_view bt_address = {}) const;

    // Sets the fields that `settings` has (the others stay as they were).
    // Throws SettingsError for a value out of range or a bad address.
    void set_sink(std::string_view sink_name, const DeviceSettings& settings);
    void set_bluetooth(std::string_view address, const DeviceSettings& settings);
    // Takes one field away (it falls back to what the server says); a device
    // left with none is dropped from the file. Nothing set is no error.
    // Throws SettingsError for a bad address.
    void unset_sink(std::string_view sink_name, Setting field);
    void unset_bluetooth(std::string_view address, Setting field);

    // Writes the file atomically: a temporary file beside it, flushed to the
    // disk, renamed over it; a symlink is followed.
    void save() const;

    const std::string& path() const { return path_; }
    const std::map<std::string, DeviceSettings, std::less<>>& sinks() const { return sinks_; }
    const std::map<std::string, DeviceSettings, std::less<>>& bluetooth() const { return bluetooth_; }

    // `protect = true|false`; none when the file does not say.
    std::optional<bool> protect() const { return protect_; }
    void set_protect(bool on) { protect_ = on; }

private:
    std::string path_;
    std::optional<bool> protect_;
    std::map<std::string, DeviceSettings, std::less<>> sinks_;
    std::map<std::string, DeviceSettings, std::less<>> bluetooth_;  // by normal address
};

}  // namespace ovra::dose
