// The sound server link's states, driven through sequences of what a server
// does, without one: what the link does at each step (connect, look up, open,
// meter, close), what it tells, and the states it is in after. The live tests
// (listen_test.cpp) run the same link against real servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovra_ep.h"
#include "sources/server/link_machine.h"

namespace {

using namespace ovra::tool::link;
using ovra::tool::PathOverrides;
using ovra::tool::SinkFacts;
using namespace std::chrono_literals;

SinkFacts sink(const std::string& name, int32_t rate = 48000, double volume = 1.0, bool bluetooth = false) {
    SinkFacts f;
    f.name = name;
    f.monitor = name + ".monitor";
    f.rate = rate;
    f.volume = volume;
    f.gain = volume * volume * volume;
    f.bluetooth = bluetooth;
    return f;
}

LookedUp found(const std::string& default_sink, std::vector<SinkFacts> sinks) {
    return {"PulseAudio", default_sink, std::move(sinks)};
}

StreamKey key(const std::string& sink, int32_t rate = 48000) { return {sink + ".monitor", rate}; }

std::string text(const StreamKey& k) { return k.monitor + "@" + std::to_string(k.rate); }

// One step as a line: the actions, the events (!), then server/sink/lookup.
std::string trace(const Machine::Step& step, const Machine& m) {
    std::string out;
    const auto add = [&](const std::string& token) { out += (out.empty() ? "" : " ") + token; };
    for (const Action& a : step.actions) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Connect>) add("connect");
                if constexpr (std::is_same_v<T, Disconnect>) add("disconnect");
                if constexpr (std::is_same_v<T, LookUp>) add("lookup");
                if constexpr (std::is_same_v<T, OpenStream>) add("open " + text(x.key));
                if constexpr (std::is_same_v<T, CloseStream>) add("close " + text(x.key));
                if constexpr (std::is_same_v<T, Meter>) add("meter " + (x.key ? text(*x.key) : std::string("-")));
            },
            a);
    }
    for (const Event& e : step.events) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Metering>) {
                    const std::string device =
                        x.path.device == EP_DEVICE_BT_HEADSET ? "bt" + std::to_string(x.path.volume) : "ear";
                    add("!metering " + x.sink + " " + std::to_string(x.path.rate) + " " + device +
                        (x.volume_unused ? " volume-unused" : ""));
                }
                if constexpr (std::is_same_v<T, Unreachable>) add("!unreachable(" + x.reason + ")");
                if constexpr (std::is_same_v<T, WentAway>) add("!went-away(" + x.reason + ")");
                if constexpr (std::is_same_v<T, Back>) add("!back");
                if constexpr (std::is_same_v<T, NoDefaultSink>) add("!no-default");
                if constexpr (std::is_same_v<T, NoSuchSink>) add("!no-such " + x.sink + " on " + x.server);
                if constexpr (std::is_same_v<T, SinkGone>) add("!gone " + x.sink);
                if constexpr (std::is_same_v<T, Refused>) add("!refused " + x.sink + "(" + x.reason + ")");
                if constexpr (std::is_same_v<T, LookupRefused>) add("!lookup-refused(" + x.reason + ")");
                if constexpr (std::is_same_v<T, ChangesUnreported>) add("!unreported(" + x.reason + ")");
            },
            e);
    }
    add("=> " + std::string(name_of(m.server())) + "/" + name_of(m.sink()) + "/" + name_of(m.lookup()));
    return out;
}

struct Step {
    Input input;
    std::chrono::milliseconds at;  // since the start
    std::string expect;
};

struct Case {
    const char* what;
    Machine::Options options;
    std::vector<Step> steps;
};

// The steps that bring a link following the default sink to metering `a`,
// with `b` on standby.
std::vector<Step> metering_a_of_two() {
    return {
        {Connected{}, 0ms, "lookup => up/first/pending"},
        {found("a", {sink("a"), sink("b")}), 0ms,
         "open a.monitor@48000 open b.monitor@48000 => up/opening/idle"},
        {StreamReady{key("b")}, 0ms, "=> up/opening/idle"},
        {StreamReady{key("a")}, 0ms, "meter a.monitor@48000 !metering a 48000 ear => up/metering/idle"},
    };
}

// The steps that bring a link on the named sink `plain` to metering it.
std::vector<Step> metering_plain() {
    return {
        {Connected{}, 0ms, "lookup => up/first/pending"},
        {found("other", {sink("other"), sink("plain")}), 0ms, "open plain.monitor@48000 => up/opening/idle"},
        {StreamReady{key("plain")}, 0ms,
         "meter plain.monitor@48000 !metering plain 48000 ear => up/metering/idle"},
    };
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LinkStates, SequencesOfWhatTheServerDoes) {
    const Machine::Options following{};
    const Machine::Options named{"plain", {}};
    const Case cases[] = {
        {"a server not there at first: said once with its reason, tried every 2 s until it is",
         following,
         {
             {ConnectionFailed{"Connection refused"}, 0ms,
              "disconnect !unreachable(Connection refused) => down/first/idle"},
             {Tick{}, 1999ms, "=> down/first/idle"},
             {Tick{}, 2000ms, "connect => retrying/first/idle"},
             {ConnectionFailed{"Connection refused"}, 2010ms, "disconnect => down/first/idle"},
             {Tick{}, 4010ms, "connect => retrying/first/idle"},
             {Connected{}, 4020ms, "lookup !back => up/first/pending"},
             {found("a", {sink("a")}), 4030ms, "open a.monitor@48000 => up/opening/idle"},
             {StreamReady{key("a")}, 4040ms, "meter a.monitor@48000 !metering a 48000 ear => up/metering/idle"},
         }},
        {"the default sink followed: the new default records already, so it is metered at once, the old kept "
         "on standby",
         following,
         metering_a_of_two() + std::vector<Step>{
                                   {Changed{}, 10ms, "lookup => up/metering/pending"},
                                   {found("b", {sink("a"), sink("b")}), 10ms,
                                    "meter b.monitor@48000 !metering b 48000 ear => up/metering/idle"},
                                   {Changed{}, 20ms, "lookup => up/metering/pending"},
                                   {found("a", {sink("a"), sink("b")}), 20ms,
                                    "meter a.monitor@48000 !metering a 48000 ear => up/metering/idle"},
                                   // A standby stream lost is let go without a word.
                                   {StreamFailed{key("b"), "Entity killed"}, 30ms,
                                    "close b.monitor@48000 => up/metering/idle"},
                               }},
        {"a protected sink made the default: what is metered is the sink it plays into, after its limiter; "
         "with that sink gone, the protected sink itself",
         following,
         metering_a_of_two() + std::vector<Step>{
                                   {Changed{}, 10ms, "lookup => up/metering/pending"},
                                   {found("a.protected", {sink("a"), sink("b"), sink("a.protected")}), 10ms,
                                    "open a.protected.monitor@48000 => up/metering/idle"},
                                   {StreamReady{key("a.protected")}, 15ms, "=> up/metering/idle"},
                                   {Changed{}, 20ms, "lookup => up/metering/pending"},
                                   {found("a.protected", {sink("b"), sink("a.protected")}), 20ms,
                                    "meter a.protected.monitor@48000 close a.monitor@48000 !metering a.protected 48000 ear => up/metering/idle"},
                               }},
        {"a new default that does not record yet: the old one metered until it does",
         following,
         metering_a_of_two() + std::vector<Step>{
                                   {Changed{}, 10ms, "lookup => up/metering/pending"},
                                   {found("c", {sink("a"), sink("b"), sink("c")}), 10ms,
                                    "open c.monitor@48000 => up/switching/idle"},
                                   {StreamReady{key("c")}, 60ms,
                                    "meter c.monitor@48000 !metering c 48000 ear => up/metering/idle"},
                               }},
        {"a named sink whose rate changes: the old stream closed only once the new one records",
         named,
         metering_plain() + std::vector<Step>{
                                {Changed{}, 10ms, "lookup => up/metering/pending"},
                                {found("other", {sink("other"), sink("plain", 44100)}), 10ms,
                                 "open plain.monitor@44100 => up/switching/idle"},
                                {StreamReady{key("plain", 44100)}, 50ms,
                                 "meter plain.monitor@44100 close plain.monitor@48000 !metering plain 44100 ear => "
                                 "up/metering/idle"},
                            }},
        {"a named sink that the server does not have: said as such, once, and metered when it comes",
         named,
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {found("other", {sink("other")}), 0ms, "!no-such plain on PulseAudio => up/absent/idle"},
             {Changed{}, 10ms, "lookup => up/absent/pending"},
             {found("other", {sink("other")}), 10ms, "=> up/absent/idle"},
             {Changed{}, 20ms, "lookup => up/absent/pending"},
             {found("other", {sink("other"), sink("plain")}), 20ms, "open plain.monitor@48000 => up/opening/idle"},
             {StreamReady{key("plain")}, 30ms,
              "meter plain.monitor@48000 !metering plain 48000 ear => up/metering/idle"},
         }},
        {"the named sink removed: its stream fails, the lookup finds it gone, and it is metered again when back",
         named,
         metering_plain() + std::vector<Step>{
                                {StreamFailed{key("plain"), "Entity killed"}, 10ms,
                                 "close plain.monitor@48000 meter - => up/resting/idle"},
                                {Changed{}, 11ms, "lookup => up/resting/pending"},
                                {found("other", {sink("other")}), 11ms, "!gone plain => up/missing/idle"},
                                {Tick{}, 2000ms, "=> up/missing/idle"},
                                {Changed{}, 3000ms, "lookup => up/missing/pending"},
                                {found("other", {sink("other"), sink("plain")}), 3000ms,
                                 "open plain.monitor@48000 => up/opening/idle"},
                                {StreamReady{key("plain")}, 3010ms,
                                 "meter plain.monitor@48000 !metering plain 48000 ear => up/metering/idle"},
                            }},
        {"a stream that the server refuses: said once with its reason, tried again every second",
         named,
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {found("plain", {sink("plain")}), 0ms, "open plain.monitor@48000 => up/opening/idle"},
             {StreamFailed{key("plain"), "Access denied"}, 5ms,
              "close plain.monitor@48000 !refused plain(Access denied) => up/resting/idle"},
             {Tick{}, 500ms, "=> up/resting/idle"},
             {Tick{}, 1005ms, "lookup => up/resting/pending"},
             {found("plain", {sink("plain")}), 1010ms, "open plain.monitor@48000 => up/opening/idle"},
             {StreamFailed{key("plain"), "Access denied"}, 1015ms, "close plain.monitor@48000 => up/resting/idle"},
             {Tick{}, 2015ms, "lookup => up/resting/pending"},
             {found("plain", {sink("plain")}), 2020ms, "open plain.monitor@48000 => up/opening/idle"},
             {StreamReady{key("plain")}, 2030ms,
              "meter plain.monitor@48000 !metering plain 48000 ear => up/metering/idle"},
         }},
        {"the server gone while metering: said with its reason, and everything told again once it is back",
         named,
         metering_plain() + std::vector<Step>{
                                {ConnectionFailed{"Connection terminated"}, 10ms,
                                 "disconnect !went-away(Connection terminated) => down/unknown/idle"},
                                {ConnectionFailed{"Connection terminated"}, 11ms, "=> down/unknown/idle"},
                                {Changed{}, 12ms, "=> down/unknown/idle"},
                                {Tick{}, 2010ms, "connect => retrying/unknown/idle"},
                                {Connected{}, 2020ms, "lookup !back => up/unknown/pending"},
                                {found("other", {sink("other"), sink("plain")}), 2030ms,
                                 "open plain.monitor@48000 => up/opening/idle"},
                                {StreamReady{key("plain")}, 2040ms,
                                 "meter plain.monitor@48000 !metering plain 48000 ear => up/metering/idle"},
                            }},
        {"changes during a lookup: one more lookup after it, not one each",
         following,
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {Changed{}, 1ms, "=> up/first/again"},
             {Changed{}, 2ms, "=> up/first/again"},
             {found("a", {sink("a")}), 3ms, "open a.monitor@48000 lookup => up/opening/pending"},
             {found("a", {sink("a")}), 4ms, "=> up/opening/idle"},
         }},
        {"a lookup and the reports of changes refused: each said with the server's reason, the sinks looked up "
         "again at the next change",
         following,
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {SubscribeFailed{"Access denied"}, 0ms, "!unreported(Access denied) => up/first/pending"},
             {LookupFailed{"Access denied"}, 10ms, "!lookup-refused(Access denied) => up/first/idle"},
             {Changed{}, 20ms, "lookup => up/first/pending"},
             {found("a", {sink("a")}), 30ms, "open a.monitor@48000 => up/opening/idle"},
         }},
        {"no default sink: said, and waited for",
         following,
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {found("", {}), 0ms, "!no-default => up/missing/idle"},
             {Changed{}, 10ms, "lookup => up/missing/pending"},
             {found("a", {sink("a")}), 10ms, "open a.monitor@48000 => up/opening/idle"},
         }},
        {"a headset's volume changed: metered at the new step, said once",
         {"h", {}},
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {found("h", {sink("h", 48000, 1.0, true)}), 0ms, "open h.monitor@48000 => up/opening/idle"},
             {StreamReady{key("h")}, 0ms, "meter h.monitor@48000 !metering h 48000 bt15 => up/metering/idle"},
             {Changed{}, 10ms, "lookup => up/metering/pending"},
             {found("h", {sink("h", 48000, 0.5, true)}), 10ms,
              "meter h.monitor@48000 !metering h 48000 bt8 => up/metering/idle"},
             {Changed{}, 20ms, "lookup => up/metering/pending"},
             {found("h", {sink("h", 48000, 0.5, true)}), 20ms, "=> up/metering/idle"},
         }},
        {"--volume given: unused on an earphone, used on a headset",
         {"", PathOverrides{std::nullopt, 3, nullptr}},
         {
             {Connected{}, 0ms, "lookup => up/first/pending"},
             {found("a", {sink("a"), sink("h", 48000, 1.0, true)}), 0ms,
              "open a.monitor@48000 open h.monitor@48000 => up/opening/idle"},
             {StreamReady{key("a")}, 0ms,
              "meter a.monitor@48000 !metering a 48000 ear volume-unused => up/metering/idle"},
             {StreamReady{key("h")}, 0ms, "=> up/metering/idle"},
             {Changed{}, 10ms, "lookup => up/metering/pending"},
             {found("h", {sink("a"), sink("h", 48000, 1.0, true)}), 10ms,
              "meter h.monitor@48000 !metering h 48000 bt3 => up/metering/idle"},
         }},
    };
    for (const Case& c : cases) {
        Machine m(c.options);
        const auto origin = Time{} + 1h;
        ASSERT_EQ(trace(m.start(), m), "connect => connecting/first/idle") << c.what;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(trace(m.on(s.input, origin + s.at), m), s.expect) << c.what << ", step " << i + 1;
        }
    }
}

// Whatever happens, the link never meters a stream that it does not have
// recording, and closes every stream it opened once the server goes.
TEST(LinkStates, MetersOnlyARecordingStreamAndLeavesNoneBehind) {
    Machine m({});
    m.start();
    const auto t = Time{} + 1h;
    const std::vector<Input> inputs = {
        Connected{},
        found("a", {sink("a"), sink("b")}),
        Changed{},
        found("b", {sink("a"), sink("b")}),
        StreamReady{key("b")},
        Changed{},
        found("a", {sink("a"), sink("b", 44100)}),
        StreamFailed{key("a"), "Entity killed"},
        StreamReady{key("b", 44100)},
        Tick{},
        ConnectionFailed{"Connection terminated"},
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        m.on(inputs[i], t + std::chrono::seconds(i));
        if (m.metered()) {
            const auto it = m.streams().find(*m.metered());
            ASSERT_NE(it, m.streams().end()) << "after input " << i + 1;
            EXPECT_TRUE(it->second) << "metering a stream that does not record, after input " << i + 1;
        }
    }
    EXPECT_TRUE(m.streams().empty());
    EXPECT_FALSE(m.metered());
    EXPECT_EQ(m.server(), Server::down);
}

}  // namespace
