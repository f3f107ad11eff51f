// What the sound server link has to tell the listener, as typed events: the
// sink metered and how, the server unreachable, gone and back, a sink missing,
// a stream, a lookup or the reports of changes the server refused; and each
// list of the server's sinks. A failure carries the server's own reason.
// The link never words them; the program does, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "sources/server/sink_path.h"

namespace ovra::tool::link {

// Recording the monitor of `sink`, metered as `path`.
struct Metering {
    std::string sink;
    SinkPath path;
    bool volume_applied_here = false;  // an earphone whose monitor lacks the sink's volume
    bool volume_unused = false;        // --volume given, but the path is an earphone's
    bool operator==(const Metering&) const = default;
};

// The first attempt to reach the server failed; the day goes on as silence.
struct Unreachable {
    std::string reason;
    int retry_seconds = 0;
    bool operator==(const Unreachable&) const = default;
};

// The server that was there has gone; the day goes on as silence.
struct WentAway {
    std::string reason;
    int retry_seconds = 0;
    bool operator==(const WentAway&) const = default;
};

// The server reached again, after either of the two above.
struct Back {
    bool operator==(const Back&) const = default;
};

struct NoDefaultSink {
    bool operator==(const NoDefaultSink&) const = default;
};

// A named sink that the server has not had since the link started.
struct NoSuchSink {
    std::string sink;
    std::string server;  // the server's own name
    bool operator==(const NoSuchSink&) const = default;
};

// The named sink, metered before, is gone.
struct SinkGone {
    std::string sink;
    bool operator==(const SinkGone&) const = default;
};

// The server would not record the sink's monitor; the link tries again.
struct Refused {
    std::string sink;
    std::string reason;
    int retry_seconds = 0;
    bool operator==(const Refused&) const = default;
};

// The server would not set a sink's volume as asked.
struct VolumeRefused {
    std::string sink;
    std::string reason;
    bool operator==(const VolumeRefused&) const = default;
};

// The server would not list its default and its sinks; they are looked up
// again at its next change.
struct LookupRefused {
    std::string reason;
    bool operator==(const LookupRefused&) const = default;
};

// The server will not report its changes (a new default sink, a volume, a
// sink come or gone): none is followed until the server is reached again.
struct ChangesUnreported {
    std::string reason;
    bool operator==(const ChangesUnreported&) const = default;
};

using Event = std::variant<Metering, Unreachable, WentAway, Back, NoDefaultSink, NoSuchSink, SinkGone, Refused,
                           VolumeRefused, LookupRefused, ChangesUnreported>;

// Every sink the server has, each time it is asked (at the start and after
// every change it reports), with the link's serial of that lookup.
struct SinksListed {
    std::vector<SinkFacts> sinks;
    uint64_t serial = 0;
};

}  // namespace ovra::tool::link
