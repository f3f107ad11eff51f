// ovra-ep status: the day as a saved history holds it, read from the file a
// listening host keeps (by default history.bin in the state directory):
// percentage and level, the hour so far, and how long the listener could go on
// at the last minute's loudness before the day reaches one full dose. Beside
// it the standard's week, read (never written) from the seven-day database a
// listener keeps (by default dose.sqlite beside the day), with --week each
// of its seven days, and with --apps each application's part of it.
#pragma once

#include <string>

namespace ovra::tool {

struct StatusOptions {
    std::string history;  // empty: the default day
    std::string dose_db;  // empty: the default beside the default day
    bool week = false;    // the week alone, each of its days
    bool apps = false;    // the week alone, by application
    bool json = false;
};

// Prints the status; 0. InputError for a day that is not there, a damaged
// one, or a database that cannot be read.
int run_status(const StatusOptions& options);

}  // namespace ovra::tool
