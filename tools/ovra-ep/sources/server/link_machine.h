// The sound server link's states, and what the link does for what the server
// did: the connection and its retries, the lookup of the server's default and
// its sinks, the monitor streams. While the default sink is followed, every
// other sink's monitor records on standby, so a new default is recording
// before the old one is let go and a switch loses nothing. Nothing here
// speaks to a server: the link (sources/server_link) hands in what happened
// and carries out what comes back, so any sequence can be driven by a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sources/server/link_events.h"
#include "sources/server/sink_path.h"

namespace ovra::tool::link {

using Time = std::chrono::steady_clock::time_point;

constexpr std::chrono::seconds kRetry{2};      // between attempts to reach an absent server
constexpr std::chrono::seconds kLookAgain{1};  // after a failed stream, before the sink is looked up again

// One recording: a monitor source at a rate.
struct StreamKey {
    std::string monitor;
    int32_t rate = 0;
    auto operator<=>(const StreamKey&) const = default;
};

// What the server did.
struct Connected {};
struct ConnectionFailed {
    std::string reason;
};
struct Changed {};  // a sink, or the server's default sink, changed
struct LookedUp {
    std::string server;        // the server's own name
    std::string default_sink;  // empty: none
    std::vector<SinkFacts> sinks;
    uint64_t serial = 0;       // the link's count of lookups asked, this one included
};
struct LookupFailed {
    std::string reason;
};
struct SubscribeFailed {  // the server will not report its changes
    std::string reason;
};
struct StreamReady {
    StreamKey key;
};
struct StreamFailed {
    StreamKey key;
    std::string reason;
};
struct Tick {};  // time has passed
using Input = std::variant<Connected, ConnectionFailed, Changed, LookedUp, LookupFailed, SubscribeFailed, StreamReady,
                           StreamFailed, Tick>;

// What the link is to do.
struct Connect {};
struct Disconnect {};  // the connection, and every stream with it
struct LookUp {};      // the server's default sink and all its sinks
struct OpenStream {
    StreamKey key;
};
struct CloseStream {
    StreamKey key;
};
// From now on this stream's samples go to the meter, as `path` says (no key: none).
struct Meter {
    std::optional<StreamKey> key;
    SinkPath path;
};
using Action = std::variant<Connect, Disconnect, LookUp, OpenStream, CloseStream, Meter>;

// The connection.
enum class Server {
    idle,        // not started
    connecting,  // the first attempt
    up,
    down,        // said so; the next attempt is due at due()
    retrying,    // an attempt after the server was unreachable or went away
};

// The sink that the listener hears.
enum class Sink {
    first,      // nothing found or metered yet
    unknown,    // metered before; the server (back) up, or not, and the sink not found since
    absent,     // a named sink the server has not had since the start (said)
    missing,    // the sink metered before is gone, or there is no default sink (said)
    opening,    // its stream is being opened, nothing is metered meanwhile
    metering,
    switching,  // the old stream still metered while the new sink's opens
    resting,    // its stream failed; the sink is looked up again at due()
};

// The lookup of the server's default and sinks.
enum class Lookup {
    idle,
    pending,
    again,  // something changed during it: one more after it
};

const char* name_of(Server s);
const char* name_of(Sink s);
const char* name_of(Lookup l);

class Machine {
public:
    struct Options {
        std::string sink;  // a sink's name; empty: the default sink, followed
        PathOverrides overrides;
    };
    struct Step {
        std::vector<Action> actions;
        std::vector<Event> events;
    };

    explicit Machine(Options options) : options_(std::move(options)) {}

    Step start();
    Step on(const Input& input, Time now);
    // What devices.toml says from now on: taken at the next lookup.
    void set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings) {
        options_.overrides.settings = std::move(settings);
    }

    Server server() const { return server_; }
    Sink sink() const { return sink_; }
    Lookup lookup() const { return lookup_; }
    std::optional<Time> due() const { return due_; }  // when a Tick is wanted
    // The streams open or opening, each true once it records.
    const std::map<StreamKey, bool>& streams() const { return streams_; }
    const std::optional<StreamKey>& metered() const { return metered_; }

private:
    struct Chosen {  // the sink found, as it is to be metered
        StreamKey key;
        SinkPath path;
        Event told;
    };

    void connected(Step& s);
    void connection_failed(const std::string& reason, Step& s, Time now);
    void looked_up(const LookedUp& l, Step& s);
    void sink_not_found(const std::string& wanted, Step& s);
    void sink_found(const SinkFacts& f, Step& s);
    void stream_ready(const StreamKey& key, Step& s);
    void stream_failed(const StreamKey& key, const std::string& reason, Step& s, Time now);
    void tick(Step& s, Time now);
    void request_lookup(Step& s);
    void meter_now(const Chosen& c, Step& s);
    void close_unwanted(Step& s);
    void tell(const Event& e, Step& s);
    bool following_default() const { return options_.sink.empty(); }

    Options options_;
    Server server_ = Server::idle;
    Sink sink_ = Sink::first;
    Lookup lookup_ = Lookup::idle;
    std::optional<Time> due_;
    std::string server_name_;
    std::map<StreamKey, bool> streams_;
    std::set<StreamKey> standby_;  // the other sinks' monitors, while the default is followed
    std::optional<StreamKey> metered_;
    SinkPath metered_path_;
    std::optional<Chosen> pending_;  // the sink to meter once its stream records
    std::optional<Event> told_;      // the latest sink event told: the same is not told twice in a row
};

}  // namespace ovra::tool::link
