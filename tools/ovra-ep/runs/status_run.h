// ovra-ep status: the day as a saved history holds it, read from the file a
// listening host keeps (by default history.bin in the state directory):
// percentage and level, the hour so far, and how long the listener could go on
// at the last minute's loudness before the day reaches one full dose. Beside
// it the standard's week, read (never written) from the seven-day database a
// listener keeps (dose.sqlite beside the day), with --week each of its seven
// days, in words or drawn as bars, and with --apps each application's part of
// it. Each part is shown when it can be read, whatever the other.
#pragma once

#include <string>

namespace ovra::tool {

struct StatusOptions {
    std::string history;  // empty: the default day
    std::string dose_db;  // empty: dose.sqlite beside the day
    bool week = false;    // the week alone, each of its days
    std::string plot;     // with week: the week drawn into this .svg or .png
    bool apps = false;    // the week alone, by application
    bool json = false;
};

// Prints every part it can read (and draws the week where asked), and says on
// stderr what it could not read and why; 0 when it read something (a database
// not made yet is read as none), 1 when it read nothing. InputError for a plot
// that cannot be written (checked before anything is read).
int run_status(const StatusOptions& options);

}  // namespace ovra::tool
