// devices.toml: read with toml++, every value checked and refused with its
// file and line; written whole, sorted, through the one whole-file writer.
#include "ovra_dose/device_settings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ovra_files/whole_file.h"

namespace ovra::dose {

namespace {

constexpr std::string_view kSinkTable = "sink";
constexpr std::string_view kBluetoothTable = "bluetooth";
constexpr std::string_view kKindKey = "kind";
constexpr std::string_view kSensitivityKey = "sensitivity";
constexpr std::string_view kMaxVolumeKey = "max-volume";
constexpr std::string_view kLimitKey = "limit";
constexpr std::string_view kProtectKey = "protect";

constexpr std::string_view kHeader =
    "# How each device reaches the listener, as ovra-ep devices set it.\n"
    "# kind: ear | speaker | bt; sensitivity: dB SPL at the ear for 0 dBFS(A); max-volume: percent;\n"
    "# limit: dBA at the ear, held by a limiter in front of the sink while ovra-ep listen runs.\n"
    "# protect = true: ovra-ep listen lowers the volume past the standard's limits.\n\n";

// "40 and 160": the sensitivities a file may give.
std::string sensitivity_range() {
    char text[48];
    std::snprintf(text, sizeof text, "%g and %g", kMinSensitivityDb, kMaxSensitivityDb);
    return text;
}

std::string where(const std::string& path, const toml::node& node) {
    const auto line = node.source().begin.line;
    return path + ":" + std::to_string(line) + ": ";
}

void check(const std::string& path, const DeviceSettings& s) {
    if (s.sensitivity_db && !(*s.sensitivity_db >= kMinSensitivityDb && *s.sensitivity_db <= kMaxSensitivityDb)) {
        throw SettingsError(path + ": sensitivity must lie between " + sensitivity_range() + " dB, not " +
                            std::to_string(*s.sensitivity_db));
    }
    if (s.max_volume_percent && (*s.max_volume_percent < kMinMaxVolume || *s.max_volume_percent > kMaxMaxVolume)) {
        throw SettingsError(path + ": max-volume must lie between 1 and 150 %, not " + std::to_string(*s.max_volume_percent));
    }
    if (s.limit_dba && !(*s.limit_dba >= kMinLimitDba && *s.limit_dba <= kMaxLimitDba)) {
        throw SettingsError(path + ": limit must lie between 70 and 100 dBA, not " + std::to_string(*s.limit_dba));
    }
}

DeviceSettings read_device(const std::string& path, const toml::table& t) {
    DeviceSettings s;
    for (const auto& [key, node] : t) {
        const std::string_view k = key.str();
        if (k == kKindKey) {
            const auto* v = node.as_string();
            const auto kind = v != nullptr ? kind_from_name(v->get()) : std::nullopt;
            if (!kind) throw SettingsError(where(path, node) + "kind must be " + kind_choices("\""));
            s.kind = kind;
        } else if (k == kSensitivityKey) {
            const auto v = node.value<double>();  // a float or an integer
            if (!v || !(*v >= kMinSensitivityDb && *v <= kMaxSensitivityDb)) {
                throw SettingsError(where(path, node) + "sensitivity must be a number of dB between " + sensitivity_range());
            }
            s.sensitivity_db = *v;
        } else if (k == kMaxVolumeKey) {
            const auto* v = node.as_integer();
            if (v == nullptr || v->get() < kMinMaxVolume || v->get() > kMaxMaxVolume) {
                throw SettingsError(where(path, node) + "max-volume must be a whole percentage between 1 and 150");
            }
            s.max_volume_percent = static_cast<int32_t>(v->get());
        } else if (k == kLimitKey) {
            const auto v = node.value<double>();
            if (!v || !(*v >= kMinLimitDba && *v <= kMaxLimitDba)) {
                throw SettingsError(where(path, node) + "limit must be a number of dBA between 70 and 100");
            }
            s.limit_dba = *v;
        } else {
            throw SettingsError(where(path, node) + "unknown setting \"" + std::string(k) +
                                "\" (kind, sensitivity, max-volume and limit are known)");
        }
    }
    return s;
}

toml::table write_device(const DeviceSettings& s) {
    toml::table t;
    if (s.kind) t.insert(kKindKey, std::string(kind_name(*s.kind)));
    if (s.sensitivity_db) t.insert(kSensitivityKey, *s.sensitivity_db);
    if (s.max_volume_percent) t.insert(kMaxVolumeKey, static_cast<int64_t>(*s.max_volume_percent));
    if (s.limit_dba) t.insert(kLimitKey, *s.limit_dba);
    return t;
}

void merge(DeviceSettings& into, const DeviceSettings& from) {
    if (from.kind) into.kind = from.kind;
    if (from.sensitivity_db) into.sensitivity_db = from.sensitivity_db;
    if (from.max_volume_percent) into.max_volume_percent = from.max_volume_percent;
    if (from.limit_dba) into.limit_dba = from.limit_dba;
}

// `field` taken from the device under `key`, and the device with it when
// nothing is left.
void unset(std::map<std::string, DeviceSettings, std::less<>>& devices, std::string_view key, Setting field) {
    const auto it = devices.find(key);
    if (it == devices.end()) return;
    DeviceSettings& s = it->second;
    switch (field) {
        case Setting::kind: s.kind.reset(); break;
        case Setting::sensitivity: s.sensitivity_db.reset(); break;
        case Setting::max_volume: s.max_volume_percent.reset(); break;
        case Setting::limit: s.limit_dba.reset(); break;
    }
    if (s == DeviceSettings{}) devices.erase(it);
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<std::string> normal_bluetooth_address(std::string_view address) {
    if (address.size() != 17) return std::nullopt;
    std::string out(address);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 3 == 2) {
            if (out[i] != ':' && out[i] != '_' && out[i] != '-') return std::nullopt;
            out[i] = ':';
        } else {
            if (!is_hex(out[i])) return std::nullopt;
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        }
    }
    return out;
}

DeviceSettingsFile DeviceSettingsFile::load(const std::string& path) {
    DeviceSettingsFile file;
    file.path_ = path;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return file;  // nothing set yet
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SettingsError(path + ": cannot read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw SettingsError(path + ": cannot read");
    toml::table root;
    try {
        root = toml::parse(text.str(), path);
    } catch (const toml::parse_error& e) {
        throw SettingsError(path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
    }
    std::map<std::string, toml::source_index> lines;  // of each Bluetooth address
    for (const auto& [key, node] : root) {
        const std::string_view section = key.str();
        if (section == kProtectKey) {
            const auto* on = node.as_boolean();
            if (on == nullptr) throw SettingsError(where(path, node) + "protect must be true or false");
            file.protect_ = on->get();
            continue;
        }
        const bool bluetooth = section == kBluetoothTable;
        if (!bluetooth && section != kSinkTable) {
            throw SettingsError(where(path, node) + "unknown table \"" + std::string(section) +
                                "\" (protect, sink and bluetooth are known)");
        }
        const auto* devices = node.as_table();
        if (devices == nullptr) throw SettingsError(where(path, node) + std::string(section) + " must be a table of devices");
        for (const auto& [name, entry] : *devices) {
            const auto* t = entry.as_table();
            if (t == nullptr) throw SettingsError(where(path, entry) + "\"" + std::string(name.str()) + "\" must be a table of settings");
            const DeviceSettings s = read_device(path, *t);
            if (bluetooth) {
                const auto address = normal_bluetooth_address(name.str());
                if (!address) throw SettingsError(where(path, entry) + "\"" + std::string(name.str()) + "\" is not a Bluetooth address");
                const auto line = entry.source().begin.line;
                const auto [seen, added] = lines.emplace(*address, line);
                if (!added) {
                    // Reported at the later of the two, whichever spelling sorts first.
                    const auto first = std::min(seen->second, line), second = std::max(seen->second, line);
                    throw SettingsError(path + ":" + std::to_string(second) + ": Bluetooth address " + *address +
                                        " appears twice (also on line " + std::to_string(first) + ")");
                }
                file.bluetooth_.emplace(*address, s);
            } else {
                file.sinks_.emplace(std::string(name.str()), s);
            }
        }
    }
    return file;
}

std::optional<DeviceSettings> DeviceSettingsFile::find(std::string_view sink_name, std::string_view bt_address) const {
    if (!bt_address.empty()) {
        if (const auto address = normal_bluetooth_address(bt_address)) {
            const auto it = bluetooth_.find(*address);
            if (it != bluetooth_.end()) return it->second;
        }
    }
    const auto it = sinks_.find(sink_name);
    if (it == sinks_.end()) return std::nullopt;
    return it->second;
}

void DeviceSettingsFile::set_sink(std::string_view sink_name, const DeviceSettings& settings) {
    if (sink_name.empty()) throw SettingsError(path_ + ": a sink needs a name");
    check(path_, settings);
    merge(sinks_[std::string(sink_name)], settings);
}

void DeviceSettingsFile::set_bluetooth(std::string_view address, const DeviceSettings& settings) {
    const auto normal = normal_bluetooth_address(address);
    if (!normal) throw SettingsError(path_ + ": \"" + std::string(address) + "\" is not a Bluetooth address");
    check(path_, settings);
    merge(bluetooth_[*normal], settings);
}

void DeviceSettingsFile::unset_sink(std::string_view sink_name, Setting field) { unset(sinks_, sink_name, field); }

void DeviceSettingsFile::unset_bluetooth(std::string_view address, Setting field) {
    const auto normal = normal_bluetooth_address(address);
    if (!normal) throw SettingsError(path_ + ": \"" + std::string(address) + "\" is not a Bluetooth address");
    unset(bluetooth_, *normal, field);
}

void DeviceSettingsFile::save() const {
    toml::table root;
    toml::table sinks, bluetooth;
    if (protect_) root.insert(kProtectKey, *protect_);
    for (const auto& [name, s] : sinks_) sinks.insert(name, write_device(s));
    for (const auto& [address, s] : bluetooth_) bluetooth.insert(address, write_device(s));
    if (!sinks.empty()) root.insert(kSinkTable, std::move(sinks));
    if (!bluetooth.empty()) root.insert(kBluetoothTable, std::move(bluetooth));
    std::ostringstream out;
    out << kHeader << root << '\n';
    try {
        files::write_whole_file(path_, out.str());
    } catch (const files::FileError& e) {
        throw SettingsError(e.what());
    }
}

}  // namespace ovra::dose
