/*
 * Holds sinks at their volume caps, and lowers a sink, or the one stream that makes it loud, after
 * a loud second or a dose step. on_sinks() supplies the volumes and on_second() the last minute's
 * levels, which the lowering works from; tick() collects the answers to notices and carries out an
 * accepted offer or an Undo. The state per sink links them: the volume last known or set, a
 * settling time in which late seconds still belong to the old volume, and a quiet time after an
 * Undo. Until start() gives the server, sink lists are only kept.
 */
#include "live/protection.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ovra::tool {

namespace {

constexpr int32_t kLimitedCapPercent = 100;

StandardSeconds shown_now(double now) { return static_cast<StandardSeconds>(std::floor(now)); }

}  // namespace

Protection::Protection(Options options) : options_(std::move(options)) {}

// No settings, or none for this sink, means no cap. With a limiter, a maximum of 130 gives 100, 60
// stays 60, and none gives 100; without one the maximum is used as it is.
std::optional<int32_t> Protection::cap_of(const SinkFacts& f) const {
    if (!options_.settings) return std::nullopt;
    const auto said = options_.settings->find(f.name, f.bt_address);
    if (!said) return std::nullopt;
    // A limited sink's volume comes after its limiter: above 100 % it would
    // take the level at the ear past the limit.
    if (said->limit_dba) return std::min(said->max_volume_percent.value_or(kLimitedCapPercent), kLimitedCapPercent);
    return said->max_volume_percent;
}

void Protection::start(SinkVolumes& server) {
    // Set before the call below, or on_sinks() would only put the list back to wait.
    server_ = &server;
    on_sinks(std::exchange(waiting_, {}), waiting_serial_);
}

// Takes the new volume as the sink's own at once, without waiting for a list to report it, so the
// next decision starts from it. On failure the state is left as it was.
bool Protection::set(const std::string& sink, Sink& s, const ChannelVolumes& to) {
    if (server_ == nullptr) return false;  // not started
    const auto fresh_from = server_->set_sink_volume(sink, to);
    if (!fresh_from) return false;
    s.channels = to;
    s.fresh_from = *fresh_from;
    return true;
}

void Protection::on_sinks(const std::vector<SinkFacts>& sinks, uint64_t serial) {
    if (server_ == nullptr) {
        waiting_ = sinks;
        waiting_serial_ = serial;
        return;
    }
    const double now = options_.clock();
    std::set<std::string, std::less<>> present;
    for (const SinkFacts& f : sinks) {
        present.insert(f.name);
        Sink& s = sinks_[f.name];
        // Worked out even for a list that is too old for its volumes to count.
        s.cap = cap_of(f);
        if (serial < s.fresh_from) continue;  // from before the volume set here: as set
        s.channels = f.channel_volumes;
        if (!s.cap) continue;
        const ChannelVolumes to = capped(s.channels, *s.cap);
        const double from = loudest(s.channels);
        // If the server refuses, nothing is counted as held and the volume stays as reported, so a
        // later list that is still above the cap tries again.
        if (to == s.channels || !set(f.name, s, to)) continue;
        s.cap_last = {f.name, from, loudest(to), VolumeReason::cap, 0, 0, 0, *s.cap, 1};
        ++s.cap_unsaid;
        say_cap(s, now);
    }
    for (auto& [name, s] : sinks_) {
        if (present.count(name) == 0) s.channels.clear();  // gone: nothing to set until it is back
    }
}

// A cap held is said at most once a minute, with how often it was held since.
void Protection::say_cap(Sink& s, double now) {
    // Called both when a cap is held and from tick(), so holds within the wait are told later even
    // if no new list comes. Two holds after one was said become one change with times 2 and the
    // volumes of the second.
    if (s.cap_unsaid == 0 || now - s.cap_said_at < kCapSaidEvery) return;
    VolumeChange change = s.cap_last;
    change.times = s.cap_unsaid;
    s.cap_unsaid = 0;
    s.cap_said_at = now;
    events_.emplace_back(VolumeChanged{shown_now(now), change});
    if (options_.notices != nullptr) options_.notices->capped(change);
}

// The seconds are filtered by the clock again here, because on_second() drops old ones only when a
// new one arrives: after a silence the queue may hold nothing from the last minute. Each second
// carries the volume it played at, for comparison with the volume now.
std::optional<double> Protection::minute_level(Sink& s, double now) const {
    std::vector<HeardSecond> seconds;
    for (const auto& [at, heard] : s.minute) {
        if (at > now - kMinuteSeconds) seconds.push_back(heard);
    }
    return level_at_volume(seconds, loudest(s.channels));
}

// The caller fills in the reason and levels; this adds the sink and the volumes from and to,
// records the event and returns the whole change. None means nothing was lowered. Where a loud
// stream is found, only that stream is tried, and the sink's volume is not touched even if the
// stream cannot be lowered.
std::optional<VolumeChange> Protection::lower(const std::string& name, double db, VolumeChange change,
                                              StandardSeconds shown) {
    const auto it = sinks_.find(name);
    if (it == sinks_.end() || it->second.channels.empty()) return std::nullopt;
    Sink& s = it->second;
    if (options_.loud_stream && options_.set_stream) {
        if (const auto stream = options_.loud_stream(name)) {
            change.sink = name;
            return lower_stream(s, *stream, db, std::move(change), shown);
        }
    }
    ChannelVolumes to = lowered_by(s.channels, db);
    if (s.cap) to = capped(to, *s.cap);
    const ChannelVolumes before = s.channels;
    // set() comes last because it acts on the server: a change that does nothing or would raise
    // the volume must stop before it.
    if (to == before || raises(before, to) || !set(name, s, to)) return std::nullopt;
    change.sink = name;
    change.from = loudest(before);
    change.to = loudest(to);
    events_.emplace_back(VolumeChanged{shown, change});
    // Until this time on_second() files the seconds under the old volume and does not lower again
    // for them, so one loud passage is not answered twice.
    s.settle_until = options_.clock() + kSettleSeconds;
    s.settle_volume = change.from;
    return change;
}

// The stream alone, by the same dB (the sink's level falls by a little less,
// as the stream made most but not all of it); no cap of its own. The sink's
// seconds from before it are still on their way, as after a sink's lowering.
std::optional<VolumeChange> Protection::lower_stream(Sink& s, const LoudStream& stream, double db,
                                                     VolumeChange change, StandardSeconds shown) {
    const ChannelVolumes to = lowered_by(stream.channels, db);
    if (stream.channels.empty() || to == stream.channels || raises(stream.channels, to) ||
        !options_.set_stream(stream.index, to)) {
        return std::nullopt;
    }
    // Only the first volume is kept while lowerings follow one another, so Undo goes back before
    // all of them: lowered from 1.0 to 0.8 and then 0.6, the stream returns to 1.0, and the event
    // says from 0.6.
    if (stream_before_.count(stream.index) == 0) stream_before_[stream.index] = stream.channels;
    stream_set_[stream.index] = to;
    change.app = stream.app;
    change.stream = stream.index;
    change.from = loudest(stream.channels);
    change.to = loudest(to);
    events_.emplace_back(VolumeChanged{shown, change});
    s.settle_until = options_.clock() + kSettleSeconds;
    // The sink's own volume has not moved, so its late seconds are filed under the present one.
    s.settle_volume = loudest(s.channels);
    return change;
}

bool Protection::notify_lowered(const ChannelVolumes& before, const VolumeChange& change) {
    if (options_.notices == nullptr) return true;
    Sink& s = sinks_[change.sink];
    // The Undo offered already puts back the volume from before both.
    const int notice = options_.notices->lowered(change, !s.undo_notice, static_cast<int>(kUndoSeconds));
    if (notice >= 0) {
        if (change.stream) {
            pending_[notice] = {Offer::undo, change.sink, stream_before_[*change.stream], change.stream, change.app};
        } else {
            pending_[notice] = {Offer::undo, change.sink, before};
        }
        // While this is set, further lowerings of the sink are told without an Undo; tick() clears
        // it once the notice is answered or closed.
        s.undo_notice = notice;
    }
    return true;
}

bool Protection::on_second(const SecondHeard& second) {
    const SinkPath& path = second.path;
    const double at = second.at;
    const double dba = second.dba;
    const StandardSeconds shown = second.shown;
    if (path.sink.empty()) return false;
    Sink& s = sinks_[path.sink];
    // A second still on its way from before a lowering played at the volume before.
    const double played_at = at < s.settle_until ? s.settle_volume : loudest(s.channels);
    s.minute.push_back({at, {dba, played_at}});
    while (!s.minute.empty() && s.minute.front().first <= at - kMinuteSeconds) s.minute.pop_front();
    // A second exactly at the limit is not loud. The minute above is kept even with protection
    // off, so that it is ready when protection is turned on.
    if (!options_.protect || !(dba > options_.rs2_dba)) return false;
    if (options_.clock() < s.quiet_until || at < s.settle_until) return false;
    const ChannelVolumes before = s.channels;
    VolumeChange c;
    c.why = VolumeReason::loud;
    c.level_dba = dba;
    c.limit_dba = options_.rs2_dba;
    if (const auto done = lower(path.sink, lowering_db(dba, options_.rs2_dba), c, shown)) {
        return notify_lowered(before, *done);
    }
    return false;
}

// Below kLowerOnItsOwnStep the person is only offered a lowering, which tick() carries out if
// accepted; from that step on it is done here, towards RS1 rather than RS2. Step 2 is told as 200
// %. False means that neither an offer nor a lowering was made.
bool Protection::on_dose_step(const DoseStep& reached) {
    const dose::DoseStepReached& step = reached.step;
    const SinkPath& path = reached.path;
    const StandardSeconds shown = reached.shown;
    if (!options_.protect || path.sink.empty()) return false;
    Sink& s = sinks_[path.sink];
    if (step.step < kLowerOnItsOwnStep) {
        if (options_.notices == nullptr) return false;
        const int notice = options_.notices->dose_step_offering_to_lower(step, static_cast<int>(kUndoSeconds), reached.top);
        if (notice < 0) return false;
        pending_[notice] = {Offer::lower, path.sink, {}};
        return true;
    }
    const double now = options_.clock();
    const auto level = minute_level(s, now);
    // Without a level for the last minute there is nothing to work out the lowering from.
    if (now < s.quiet_until || !level) return false;
    const ChannelVolumes before = s.channels;
    VolumeChange c;
    c.why = VolumeReason::dose;
    c.level_dba = *level;
    c.limit_dba = dose::kRs1Dba;
    c.step_percent = 100 * step.step;
    const auto done = lower(path.sink, lowering_db(*level, dose::kRs1Dba), c, shown);
    return done && notify_lowered(before, *done);
}

void Protection::answer(const Pending& p, const std::string& key) {
    const auto it = sinks_.find(p.sink);
    if (it == sinks_.end() || it->second.channels.empty()) {
        events_.emplace_back(VolumeLeft{p.sink, VolumeLeft::Why::sink_gone, 0});
        return;
    }
    Sink& s = it->second;
    const double now = options_.clock();
    if (p.offer == Offer::lower && key == "lower") {
        // The quiet time is not looked at here, unlike in on_dose_step(): the person has asked for
        // this lowering.
        const auto level = minute_level(s, now);
        const ChannelVolumes before = s.channels;
        VolumeChange c;
        c.why = VolumeReason::asked;
        c.level_dba = level.value_or(-INFINITY);
        c.limit_dba = dose::kRs1Dba;
        const auto done = level ? lower(p.sink, lowering_db(*level, dose::kRs1Dba), c, shown_now(now)) : std::nullopt;
        if (!done) {
            events_.emplace_back(VolumeLeft{p.sink, VolumeLeft::Why::minute_not_loud, loudest(s.channels)});
            return;
        }
        notify_lowered(before, *done);
    } else if (p.offer == Offer::undo && key == "undo" && p.stream) {
        // The stream back where it was, if it still plays.
        if (!options_.set_stream || !options_.set_stream(*p.stream, p.before)) return;
        // Read before the entries are erased, for the event's volume. Erasing them lets a later
        // lowering of this stream record a new volume to go back to.
        const auto set = stream_set_.find(*p.stream);
        const double from = set != stream_set_.end() ? loudest(set->second) : 0.0;
        stream_before_.erase(*p.stream);
        stream_set_.erase(*p.stream);
        const VolumeChange c{p.sink, from, loudest(p.before), VolumeReason::undo, 0, 0, 0, 0, 1, p.app, p.stream};
        events_.emplace_back(VolumeChanged{shown_now(now), c});
        s.quiet_until = now + kUndoSeconds;
        s.settle_until = now + kSettleSeconds;
        s.settle_volume = loudest(s.channels);
    } else if (p.offer == Offer::undo && key == "undo") {
        ChannelVolumes to = p.before;
        // The cap holds against an Undo too: it may put back less than was there before.
        if (s.cap) to = capped(to, *s.cap);
        // The saved volumes are per channel, so they cannot be put on a sink that now has another
        // number of channels.
        if (to.size() != s.channels.size()) {
            events_.emplace_back(VolumeLeft{p.sink, VolumeLeft::Why::other_channels, 0});
            return;
        }
        // Taken before set(), which overwrites the sink's channels.
        const double from = loudest(s.channels);
        if (to != s.channels && !set(p.sink, s, to)) return;
        const VolumeChange c{p.sink, from, loudest(to), VolumeReason::undo, 0, 0, 0, 0, 1};
        events_.emplace_back(VolumeChanged{shown_now(now), c});
        // Keeps on_second() and on_dose_step() from lowering again straight away what the person
        // has just put back.
        s.quiet_until = now + kUndoSeconds;
        s.settle_until = now + kSettleSeconds;
        s.settle_volume = from;
    }
}

void Protection::tick() {
    const auto answers = options_.notices != nullptr ? options_.notices->answers() : std::vector<NoticeAnswer>{};
    for (const NoticeAnswer& a : answers) {
        const auto it = pending_.find(a.notice);
        if (it == pending_.end()) continue;
        // Copied because the erase ends the entry's life, and erased before answer(), which may
        // add a new offer to the same map.
        const Pending p = it->second;
        pending_.erase(it);
        if (auto s = sinks_.find(p.sink); s != sinks_.end() && s->second.undo_notice == a.notice) {
            s->second.undo_notice.reset();
        }
        // An empty key is a notice closed or timed out: its offer is dropped and the volume stays.
        if (!a.key.empty()) answer(p, a.key);
    }
    const double now = options_.clock();
    for (auto& [name, s] : sinks_) say_cap(s, now);
}

void Protection::set_settings(std::shared_ptr<const dose::DeviceSettingsFile> settings, std::optional<bool> told) {
    // What was told wins over the file, and with neither protection is off. The file is read here
    // even when something was told, so it must not be null, and before the move below empties the
    // pointer. Caps follow the new settings at the next on_sinks().
    options_.protect = told.value_or(settings->protect().value_or(false));
    options_.settings = std::move(settings);
}

// Ends the open notices and forgets their offers; volumes already lowered stay lowered.
void Protection::finish() {
    if (options_.notices != nullptr) options_.notices->end();
    pending_.clear();
}

}  // namespace ovra::tool
