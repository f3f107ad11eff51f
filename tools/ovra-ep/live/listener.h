// The live run (listen): the monitor of the listener's sink through the sound
// server, one session on the wall clock, the day folded every six seconds (in
// silence too) and saved after every update, a line a minute and at every
// change of level, a desktop notice when the level rises. The day is kept
// under its lock for the whole run, and the changes that `ovra-ep history`
// asks of it are made here, so that no later save undoes them. SIGINT or
// SIGTERM saves and ends it.
#pragma once

#include <optional>
#include <string>

#include "sources/device_choice.h"

namespace ovra::tool {

struct LiveOptions {
    std::string sink;     // empty: the default sink, followed
    std::string history;  // empty: the default state file
    std::string log;
    DeviceChoice device;  // none given: what the server says of the sink
    bool json = false;
    bool per_second = false;
    std::string dose_db;  // empty: the default beside the default day
    double rs2 = 100.0;   // dBA: a second louder warns
    // Lower the volume past the standard's limits: --protect or --no-protect;
    // none given: what devices.toml says (protect = true), else off.
    std::optional<bool> protect;
};

// Where the seven-day dose is kept unless told otherwise:
// $XDG_STATE_HOME/ovra-ep/dose.sqlite, or ~/.local/state/ovra-ep/dose.sqlite.
std::string default_dose_path(const std::string& command);

// Exit status 0 once stopped by a signal; bad input throws InputError.
int run_live(const LiveOptions& options);

}  // namespace ovra::tool
