/*
 * Keeps three states side by side, for the connection, the sink and the lookup, and turns an input
 * into actions and events gathered in one Step. Connecting leads to a lookup, whose answer either
 * meters a stream that already records or leaves the choice in pending_, for stream_ready() to
 * complete. Streams that are neither metered, pending nor on standby are closed by
 * close_unwanted(). One deadline, due_, serves both kinds of retry: tick() connects when the
 * server is down and looks up when it is up. The actions of a Step are to be carried out in their
 * order.
 */
#include "sources/server/link_machine.h"

#include <algorithm>

#include <array>

#include "ovra_ep.h"

namespace ovra::tool::link {

namespace {
// The states' names, in the order of their enums.
constexpr std::array<const char*, 5> kServerNames = {"idle", "connecting", "up", "down", "retrying"};
constexpr std::array<const char*, 8> kSinkNames = {"first",   "unknown",  "absent",    "missing",
                                                   "opening", "metering", "switching", "resting"};
constexpr std::array<const char*, 3> kLookupNames = {"idle", "pending", "again"};
}  // namespace

const char* name_of(Server s) { return kServerNames.at(static_cast<std::size_t>(s)); }
const char* name_of(Sink s) { return kSinkNames.at(static_cast<std::size_t>(s)); }
const char* name_of(Lookup l) { return kLookupNames.at(static_cast<std::size_t>(l)); }

Machine::Step Machine::start() {
    Step s;
    // A second call finds the state changed and returns an empty step, so one connection is asked
    // for.
    if (server_ == Server::idle) {
        server_ = Server::connecting;
        s.actions.emplace_back(Connect{});
    }
    return s;
}

Machine::Step Machine::on(const Input& input, Time now) {
    Step s;
    std::visit(
        [&](const auto& in) {
            using T = std::decay_t<decltype(in)>;
            if constexpr (std::is_same_v<T, Connected>) {
                connected(s);
            } else if constexpr (std::is_same_v<T, ConnectionFailed>) {
                connection_failed(in.reason, s, now);
            } else if constexpr (std::is_same_v<T, Changed>) {
                // A change before the connection is up needs no lookup of its own: connected()
                // asks for one.
                if (server_ == Server::up) request_lookup(s);
            } else if constexpr (std::is_same_v<T, LookedUp>) {
                looked_up(in, s);
            } else if constexpr (std::is_same_v<T, LookupFailed>) {
                if (server_ != Server::up) return;
                s.events.emplace_back(LookupRefused{in.reason});
                // Read before lookup_ goes idle, since request_lookup() sends a lookup from idle
                // and otherwise just notes that one more is wanted.
                const bool again = lookup_ == Lookup::again;
                lookup_ = Lookup::idle;
                if (again) request_lookup(s);
            } else if constexpr (std::is_same_v<T, SubscribeFailed>) {
                if (server_ == Server::up) s.events.emplace_back(ChangesUnreported{in.reason});
            } else if constexpr (std::is_same_v<T, StreamReady>) {
                stream_ready(in.key, s);
            } else if constexpr (std::is_same_v<T, StreamFailed>) {
                stream_failed(in.key, in.reason, s, now);
            } else {
                tick(s, now);
            }
        },
        input);
    return s;
}

void Machine::tell(const Event& e, Step& s) {
    if (told_ == e) return;
    told_ = e;
    s.events.push_back(e);
}

void Machine::connected(Step& s) {
    if (server_ != Server::connecting && server_ != Server::retrying) return;
    if (server_ == Server::retrying) s.events.emplace_back(Back{});
    server_ = Server::up;
    due_.reset();
    lookup_ = Lookup::idle;
    request_lookup(s);
}

void Machine::connection_failed(const std::string& reason, Step& s, Time now) {
    const int retry = static_cast<int>(kRetry.count());
    switch (server_) {
        case Server::connecting: s.events.emplace_back(Unreachable{reason, retry}); break;
        case Server::up: s.events.emplace_back(WentAway{reason, retry}); break;
        // Told already when the server was first lost; the attempt still ends in Disconnect and a
        // new due_.
        case Server::retrying: break;
        // Not started, or already waiting: returning here keeps a second report of the same loss
        // from pushing due_ further back.
        case Server::idle:
        case Server::down: return;
    }
    s.actions.emplace_back(Disconnect{});
    server_ = Server::down;
    due_ = now + kRetry;
    lookup_ = Lookup::idle;
    // No CloseStream is sent for these, as Disconnect takes the streams along.
    streams_.clear();
    standby_.clear();
    metered_.reset();
    pending_.reset();
    told_.reset();  // all is told again once the server is back
    // The states first, absent and missing stay as they are, so a named sink not yet found since
    // the start is still told as NoSuchSink after a reconnection, not as SinkGone.
    if (sink_ == Sink::opening || sink_ == Sink::metering || sink_ == Sink::switching || sink_ == Sink::resting) {
        sink_ = Sink::unknown;
    }
}

void Machine::request_lookup(Step& s) {
    if (lookup_ == Lookup::idle) {
        s.actions.emplace_back(LookUp{});
        lookup_ = Lookup::pending;
    } else {
        // However many changes arrive during one lookup, they add up to a single further one.
        lookup_ = Lookup::again;
    }
}

void Machine::looked_up(const LookedUp& l, Step& s) {
    if (server_ != Server::up) return;
    server_name_ = l.server;
    std::string wanted = following_default() ? l.default_sink : options_.sink;
    // A protected sink is metered where it plays, after its limiter: at the
    // sink it is put in front of, when that is there.
    if (const auto master = protected_master(wanted)) {
        const auto has = [&](const std::string& name) {
            return std::any_of(l.sinks.begin(), l.sinks.end(), [&](const SinkFacts& f) { return f.name == name; });
        };
        if (has(*master)) wanted = *master;
    }
    standby_.clear();
    const SinkFacts* found = nullptr;
    for (const SinkFacts& f : l.sinks) {
        // An empty name matches nothing; the sinks then all go on standby.
        if (!wanted.empty() && f.name == wanted) {
            found = &f;
        } else if (following_default()) {
            // The key has to equal the one sink_found() builds for the same sink, or its standby
            // stream would not be recognised once that sink becomes the default.
            standby_.insert({f.monitor, record_rate(f.rate)});
        }
    }
    if (found != nullptr) {
        sink_found(*found, s);
    } else {
        sink_not_found(wanted, s);
    }
    // Comes after the choice, because metered_ and pending_ decide what stays; during a switch the
    // old metered stream is therefore kept.
    close_unwanted(s);
    for (const StreamKey& k : standby_) {
        // emplace() inserts nothing for a key already there, so a stream that records keeps its
        // true and is not opened twice.
        if (streams_.emplace(k, false).second) s.actions.emplace_back(OpenStream{k});
    }
    const bool again = lookup_ == Lookup::again;
    lookup_ = Lookup::idle;
    if (again) request_lookup(s);
}

void Machine::sink_not_found(const std::string& wanted, Step& s) {
    if (metered_) s.actions.emplace_back(Meter{std::nullopt, {}});
    metered_.reset();
    pending_.reset();
    due_.reset();
    if (following_default()) {
        sink_ = Sink::missing;
        tell(NoDefaultSink{}, s);
    } else if (sink_ == Sink::first || sink_ == Sink::absent) {
        // A named sink counts as absent until it has once been found; from then on its loss is a
        // SinkGone.
        sink_ = Sink::absent;
        tell(NoSuchSink{wanted, server_name_}, s);
    } else {
        sink_ = Sink::missing;
        tell(SinkGone{wanted}, s);
    }
}

void Machine::sink_found(const SinkFacts& f, Step& s) {
    const SinkPath path = sink_path(f, options_.overrides);
    Metering m;
    m.sink = f.name;
    m.path = path;
    m.volume_applied_here = path.device == EP_DEVICE_EARPHONE && !f.monitor_has_volume;
    m.volume_unused = options_.overrides.volume.has_value() && path.device == EP_DEVICE_EARPHONE;
    const Chosen c{{f.monitor, path.rate}, path, m};
    due_.reset();
    const auto it = streams_.find(c.key);
    if ((metered_ && *metered_ == c.key) || (it != streams_.end() && it->second)) {
        meter_now(c, s);  // recording already: no second lost
        return;
    }
    if (it == streams_.end()) {
        streams_.emplace(c.key, false);
        s.actions.emplace_back(OpenStream{c.key});
    }
    pending_ = c;
    sink_ = metered_ ? Sink::switching : Sink::opening;
}

void Machine::meter_now(const Chosen& c, Step& s) {
    // A changed path alone sends Meter again for the same key; with both unchanged the meter is
    // left alone.
    if (metered_ != c.key || metered_path_ != c.path) s.actions.emplace_back(Meter{c.key, c.path});
    metered_ = c.key;
    metered_path_ = c.path;
    pending_.reset();
    sink_ = Sink::metering;
    tell(c.told, s);
}

// Every stream that is neither metered, nor about to be, nor on standby.
void Machine::close_unwanted(Step& s) {
    for (auto it = streams_.begin(); it != streams_.end();) {
        const StreamKey& k = it->first;
        if ((metered_ && *metered_ == k) || (pending_ && pending_->key == k) || standby_.count(k) != 0) {
            ++it;
            continue;
        }
        s.actions.emplace_back(CloseStream{k});
        it = streams_.erase(it);
    }
}

void Machine::stream_ready(const StreamKey& key, Step& s) {
    const auto it = streams_.find(key);
    if (it == streams_.end()) return;
    it->second = true;
    if (pending_ && pending_->key == key) {
        // A copy, since meter_now() resets pending_ and still reads the choice afterwards for
        // tell().
        const Chosen c = *pending_;
        meter_now(c, s);
        close_unwanted(s);  // make before break: the old stream goes only now
    }
}

void Machine::stream_failed(const StreamKey& key, const std::string& reason, Step& s, Time now) {
    if (streams_.erase(key) == 0) return;
    s.actions.emplace_back(CloseStream{key});
    if (pending_ && pending_->key == key) {
        const auto& sink = std::get<Metering>(pending_->told).sink;
        pending_.reset();
        tell(Refused{sink, reason, static_cast<int>(kLookAgain.count())}, s);
        sink_ = metered_ ? Sink::metering : Sink::resting;
        due_ = now + kLookAgain;
    } else if (metered_ && *metered_ == key) {
        // The monitor went away (its sink removed, say): looked for again in a
        // while, not in a tight loop; a change the server reports comes sooner.
        metered_.reset();
        s.actions.emplace_back(Meter{std::nullopt, {}});
        if (pending_) {
            // The stream being opened brings its own StreamReady or StreamFailed, so no deadline
            // is needed.
            sink_ = Sink::opening;
        } else {
            sink_ = Sink::resting;
            due_ = now + kLookAgain;
        }
    }
    // A stream on standby is opened again at the next lookup that finds its sink.
}

void Machine::tick(Step& s, Time now) {
    if (!due_ || now < *due_) return;
    // Cleared before acting, so one deadline acts once. With kRetry at 2 s, a connection lost at
    // 10.0 s ignores a tick at 11.9 s and connects at the first one from 12.0 s on.
    due_.reset();
    if (server_ == Server::down) {
        server_ = Server::retrying;
        s.actions.emplace_back(Connect{});
    } else if (server_ == Server::up) {
        request_lookup(s);
    }
}

}  // namespace ovra::tool::link
