/*
 * Prints the sound server's sinks with the kind, calibration and limits that hold for each, and
 * stores what a person sets for one sink. The listing loads the settings once, asks the server for
 * its sinks, then makes one pass that either collects JSON rows or prints table lines. Setting
 * checks the options, loads the settings file, changes it in memory and saves it once at the end,
 * so an error thrown before the save leaves the file as it was. The listing cannot do without the
 * server; setting asks it only to find the Bluetooth address behind a sink's name.
 */
#include "runs/devices_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "day/state_paths.h"
#include "errors.h"
#include "ovra_dose/sink_kind.h"
#include "sources/server/server_link.h"
#include "sources/server/sink_path.h"

namespace ovra::tool {

namespace {

constexpr std::chrono::seconds kServerWait{5};

// How the evidence for a kind is named in the listing, in SinkEvidence's order.
constexpr std::array<const char*, 5> kEvidenceNames = {"port", "form-factor", "unknown", "devices.toml", "--device"};

std::string kind_word(dose::SinkKind k) { return std::string(dose::kind_name(k)); }
// The enum's value is the index into the table, so a new kind of evidence needs its word at the
// same place. at() throws std::out_of_range for a value past the fifth word instead of reading
// beyond the array.
const char* evidence_word(dose::SinkEvidence e) { return kEvidenceNames.at(static_cast<std::size_t>(e)); }

// What the server left unsaid is null, never "".
nlohmann::json said_or_null(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

int run_devices_list(const DevicesOptions& o) {
    PathOverrides overrides;
    // One loaded file serves both sink_path, through the overrides, and the find() in the loop, so
    // a row's kind and its limits come from the same reading of the settings.
    overrides.settings = std::make_shared<const dose::DeviceSettingsFile>(load_device_settings());
    link::LookedUp server;
    try {
        // Only this call is guarded: its failure becomes a message and status 1, while an error
        // from loading the settings above goes on to the caller.
        server = list_sinks(kServerWait);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "ovra-ep: devices: %s\n", e.what());
        return 1;
    }
    // Made an array from the start, so that a server with no sinks gives [] in the document and
    // not null.
    nlohmann::json rows = nlohmann::json::array();
    // The sink's column as wide as its longest name, so that no name pushes
    // the columns after it out of line.
    int name_width = 44;
    // 44 is the least width: a longest name of 30 characters leaves it at 44, one of 60 widens the
    // column to 60. The cast is there because printf's * takes an int.
    for (const SinkFacts& f : server.sinks) name_width = std::max(name_width, static_cast<int>(f.name.size()));
    if (!o.json) {
        std::printf("%-2s%-*s %-8s %-13s %-16s %-10s %-9s %s\n", "", name_width, "SINK", "KIND", "BY", "CALIBRATION",
                    "MAX-VOLUME", "LIMIT", "ADDRESS");
    }
    for (const SinkFacts& f : server.sinks) {
        const SinkPath p = sink_path(f, overrides);
        // Empty when the settings hold nothing for this sink, so each use below tests said before
        // it looks at a field, and the field before its value.
        const auto said = overrides.settings->find(f.name, f.bt_address);
        if (o.json) {
            nlohmann::json j;
            j["sink"] = f.name;
            j["default"] = f.name == server.default_sink;
            j["kind"] = kind_word(p.kind);
            j["evidence"] = evidence_word(p.evidence);
            const auto port = dose::port_name(f.port);
            j["port"] = port ? nlohmann::json(std::string(*port)) : nlohmann::json(nullptr);
            j["form_factor"] = said_or_null(f.form_factor);
            // The Bluetooth flag wins over the bus text: a flagged sink is reported as "bluetooth"
            // even when its bus was left unsaid.
            j["bus"] = said_or_null(f.bluetooth ? std::string("bluetooth") : f.bus);
            j["bt_address"] = said_or_null(f.bt_address);
            j["sensitivity_db"] = p.sensitivity_db ? nlohmann::json(*p.sensitivity_db) : nlohmann::json(nullptr);
            j["calibrated"] = p.sensitivity_db.has_value();
            j["max_volume_percent"] = said && said->max_volume_percent ? nlohmann::json(*said->max_volume_percent)
                                                                       : nlohmann::json(nullptr);
            j["limit_dba"] = said && said->limit_dba ? nlohmann::json(*said->limit_dba) : nlohmann::json(nullptr);
            const auto master = protected_master(f.name);
            j["limiter_for"] = master ? nlohmann::json(*master) : nlohmann::json(nullptr);
            rows.push_back(j);
            // With JSON nothing is printed inside the loop; the rows go out together at the end,
            // so that standard output holds a single document.
            continue;
        }
        char calibration[32];
        if (p.sensitivity_db) {
            std::snprintf(calibration, sizeof calibration, "%.1f dB SPL", *p.sensitivity_db);
        } else {
            std::snprintf(calibration, sizeof calibration, "uncalibrated");
        }
        const std::string cap =
            said && said->max_volume_percent ? std::to_string(*said->max_volume_percent) + "%" : std::string("-");
        std::string limit = "-";
        if (said && said->limit_dba) {
            char text[32];
            // %g drops needless zeros: 85.0 is shown as "85 dBA" and 82.5 as "82.5 dBA".
            std::snprintf(text, sizeof text, "%g dBA", *said->limit_dba);
            limit = text;
        }
        const std::string address = f.bt_address.empty() ? "-" : f.bt_address;
        // A listener's limiter in front of a sink is said to be one, not an ear of its own.
        const auto master = protected_master(f.name);
        // The strings made inside this call live until the whole statement ends, so their c_str()
        // pointers stay valid while printf reads them.
        std::printf("%-2s%-*s %-8s %-13s %-16s %-10s %-9s %s%s\n", f.name == server.default_sink ? "*" : "", name_width,
                    f.name.c_str(), kind_word(p.kind).c_str(), evidence_word(p.evidence), calibration, cap.c_str(),
                    limit.c_str(), address.c_str(), master ? ("  (the listener's limiter in front of " + *master + ")").c_str() : "");
    }
    if (o.json) {
        std::printf("%s\n", nlohmann::json{{"server", server.server}, {"sinks", rows}}.dump(2).c_str());
    } else if (server.sinks.empty()) {
        std::printf("(the sound server, %s, has no sinks)\n", server.server.c_str());
    }
    return 0;
}

int run_devices_set(const DeviceSetOptions& o) {
    // A setting to be taken away counts as something to do, so a call that gives only removals
    // gets past this check.
    if (!o.kind && !o.sensitivity_db && !o.max_volume_percent && !o.limit_dba && o.unset.empty()) {
        throw InputError("devices set " + o.sink +
                         ": nothing to set (give --kind, --sensitivity, --max-volume or --limit)");
    }
    if (o.sink.empty()) throw InputError("devices set: the sink's name is empty");
    dose::DeviceSettings s;
    if (o.kind) {
        // An unknown word gives no kind and is refused here, before the settings file is even
        // loaded.
        s.kind = dose::kind_from_name(*o.kind);
        if (!s.kind) throw InputError("--kind " + *o.kind + ": a kind is " + dose::kind_choices());
    }
    s.sensitivity_db = o.sensitivity_db;
    s.max_volume_percent = o.max_volume_percent;
    s.limit_dba = o.limit_dba;
    dose::DeviceSettingsFile file = load_device_settings();
    std::string said;
    std::string unknown;  // what is said of a sink the server does not know
    try {
        // Text that reads as a Bluetooth address is stored under its normal form, without asking
        // the server. Anything else is taken as a sink's name.
        if (const auto address = dose::normal_bluetooth_address(o.sink)) {
            file.set_bluetooth(*address, s);
            // Removals come after the new values, so for a field named in both the removal has the
            // last word. The sink branch and its Bluetooth copy keep the same order.
            for (const dose::Setting f : o.unset) file.unset_bluetooth(*address, f);
            said = "Bluetooth device " + *address;
        } else {
            file.set_sink(o.sink, s);
            for (const dose::Setting f : o.unset) file.unset_sink(o.sink, f);
            said = o.sink;
            // A Bluetooth sink is kept under its device's address too, so the
            // headset is known whichever sink it comes back as. A name the
            // server does not know is kept as well (a sink that comes later,
            // a typing slip), and said so.
            try {
                const link::LookedUp server = list_sinks(kServerWait);
                bool known = false;
                for (const SinkFacts& f : server.sinks) {
                    if (f.name != o.sink) continue;
                    known = true;
                    if (!f.bt_address.empty()) {
                        file.set_bluetooth(f.bt_address, s);
                        for (const dose::Setting field : o.unset) file.unset_bluetooth(f.bt_address, field);
                        said += " (and its Bluetooth device " + f.bt_address + ")";
                    }
                }
                if (!known) {
                    unknown = "the sound server (" + server.server + ") knows no sink " + o.sink +
                              " now; it is kept for when one comes (`ovra-ep devices` lists the sinks)";
                }
            } catch (const std::runtime_error&) {
                // An unreachable server does not stop the command: the settings are already in the
                // file object under the sink's name, and only the remark about the Bluetooth
                // device changes.
                said += " (the sound server is not there to say whether it is a Bluetooth device)";
            }
        }
        std::error_code ec;
        // The directory may not exist before the first save. One that is already there is no error
        // and leaves ec clear.
        std::filesystem::create_directories(std::filesystem::path(file.path()).parent_path(), ec);
        if (ec) throw InputError(file.path() + ": its directory cannot be made (" + ec.message() + ")");
        // The only write: the changes made above, under the name and under the address, reach the
        // disk together here.
        file.save();
    } catch (const dose::SettingsError& e) {
        throw InputError(e.what());
    }
    std::printf("%s: set for %s\n", file.path().c_str(), said.c_str());
    // A name the server does not know is a warning on standard error only; the settings were saved
    // and the status is still 0.
    if (!unknown.empty()) std::fprintf(stderr, "ovra-ep: %s\n", unknown.c_str());
    return 0;
}

}  // namespace ovra::tool
