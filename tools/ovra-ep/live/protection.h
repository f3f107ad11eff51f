// What listen does for the listener's ears beyond measuring. Each sink's cap
// (max-volume in devices.toml) is held: whenever the server says a sink's
// volume went above it, it is brought back at once. With protection on
// (--protect, or protect = true in devices.toml), a sink is lowered, through
// the server, so that the last minute would have been at most 80 dBA when the
// week's dose reaches 500 % and every 100 % after, and by the excess of every
// second louder than RS2; each such notice offers "Undo" (the volume before,
// and no lowering for an hour). At 100 % to 400 % the notice offers "Lower
// the volume". Where one stream made most of the sink's last minute, that
// stream's volume is lowered instead of the sink's, and its Undo puts that
// stream back; the caps stay the sinks'. Only "Undo" ever raises a volume.
// It consumes the live dose's
// events and the server's lists of sinks, acts through the server and the
// notices, and hands out what it did (VolumeChanged, VolumeLeft) to be printed.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/dose_events.h"
#include "live/notices.h"
#include "live/volume_change.h"
#include "ovra_dose/device_settings.h"
#include "ovra_dose/warnings.h"
#include "sources/server/sink_path.h"
#include "sources/sink_volume.h"

namespace ovra::tool {

inline constexpr int32_t kLowerOnItsOwnStep = 5;     // 500 % of the week's dose
inline constexpr double kUndoSeconds = 3600.0;       // how long an Undo is offered, and holds
inline constexpr double kCapSaidEvery = 60.0;        // a cap held is said at most this often per sink
inline constexpr double kSettleSeconds = 2.0;        // after a lowering, the seconds still on their way
inline constexpr double kMinuteSeconds = 60.0;

// The stream that made most of a sink's last minute: its index, its
// application and its channels as the server last said.
struct LoudStream {
    uint32_t index = 0;
    std::string app;
    ChannelVolumes channels;
};

class Protection {
public:
    struct Options {
        bool protect = false;  // lower for the dose and for RS2, not only hold the caps
        double rs2_dba = dose::kDefaultRs2Dba;
        std::shared_ptr<const dose::DeviceSettingsFile> settings;  // the caps
        std::function<double()> clock;  // the session's, seconds
        Notices* notices = nullptr;     // where its notices go; none: nowhere
        // The stream to lower rather than `sink`, where one made most of its
        // last minute; none (or no function): the sink is lowered.
        std::function<std::optional<LoudStream>(const std::string& sink)> loud_stream;
        // Asks the server to set a stream's channels; false when it could not ask.
        std::function<bool(uint32_t stream, const ChannelVolumes& channels)> set_stream;
    };

    explicit Protection(Options options);

    // From now on it acts, through `server`: first on the sinks the server
    // listed last, before the run was sure to go on.
    void start(SinkVolumes& server);
    // Every sink the server has, at lookup `serial`: each one's volume, and
    // any above its cap brought back to it (kept for start() until then).
    void on_sinks(const std::vector<SinkFacts>& sinks, uint64_t serial);
    // A second of sound that reached the ear. True when it lowered the sink
    // for it (its notice, which says the second was loud, went out from here).
    bool on_second(const SecondHeard& second);
    // The week's dose at a step. True when the step's notice went out from
    // here, with its action.
    bool on_dose_step(const DoseStep& step);
    // Carries out what the person chose on a notice; each time round.
    void tick();
    // Closes the notices that still offer an action.
    void finish();
    // devices.toml read again: its caps from the next lookup on, and its
    // protect line unless the run was told otherwise.
    void set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings, std::optional<bool> told);
    bool protecting() const { return options_.protect; }
    // What it did since the last call, in order.
    std::vector<ProtectionEvent> take_events() { return std::exchange(events_, {}); }

private:
    struct Sink {
        ChannelVolumes channels;  // as the server last said, or as set since
        std::optional<int32_t> cap;
        std::deque<std::pair<double, HeardSecond>> minute;  // the last minute's seconds, by time
        double quiet_until = -INFINITY;   // an Undo holds: no lowering but the cap
        double settle_until = -INFINITY;  // seconds before this were played before the last lowering
        double settle_volume = 0;         // what they were played at
        // Lookups older than this were asked before the volume last set here
        // reached the server: theirs is no reason to set anything.
        uint64_t fresh_from = 0;
        double cap_said_at = -INFINITY;
        int cap_unsaid = 0;               // holds of the cap since it was last said
        VolumeChange cap_last;            // the latest of them
        std::optional<int> undo_notice;   // the notice that offers to undo its lowering
    };
    enum class Offer { lower, undo };
    struct Pending {
        Offer offer;
        std::string sink;
        ChannelVolumes before;  // undo: the volume before the lowering (the stream's, for a stream)
        std::optional<uint32_t> stream = std::nullopt;  // undo: the stream lowered, not the sink
        std::string app = {};
    };

    // The last minute's level at the sink's volume now; none without sound.
    std::optional<double> minute_level(Sink& s, double now) const;
    // Lowers `sink` by `db` (no further than its cap needs); the change made,
    // handed out at `shown`, or none when there was nothing to lower.
    std::optional<VolumeChange> lower(const std::string& sink, double db, VolumeChange change, StandardSeconds shown);
    // The same for the stream that made most of its last minute.
    std::optional<VolumeChange> lower_stream(Sink& s, const LoudStream& stream, double db, VolumeChange change,
                                             StandardSeconds shown);
    // Sets `sink`'s channels through the server, noting them as set.
    bool set(const std::string& sink, Sink& s, const ChannelVolumes& to);
    void say_cap(Sink& s, double now);
    // The notice of a lowering, offering "Undo" unless one is offered already.
    bool notify_lowered(const ChannelVolumes& before, const VolumeChange& change);
    void answer(const Pending& p, const std::string& key);
    std::optional<int32_t> cap_of(const SinkFacts& f) const;

    Options options_;
    SinkVolumes* server_ = nullptr;  // none until start()
    std::vector<SinkFacts> waiting_;  // the sinks listed before start(), at lookup waiting_serial_
    uint64_t waiting_serial_ = 0;
    std::map<std::string, Sink, std::less<>> sinks_;
    std::map<int, Pending> pending_;  // by notice
    std::map<uint32_t, ChannelVolumes> stream_before_;  // each stream lowered: its volume before
    std::map<uint32_t, ChannelVolumes> stream_set_;     // and what it was set to last
    std::vector<ProtectionEvent> events_;
};

}  // namespace ovra::tool
