/*
 * Turns the meter's closed seconds into stored dose, warnings and events. Each second is written
 * to the store; one that counts is also shared among the applications, added to the minute and
 * checked against the loud limit and the week's steps. The events this raises wait in one queue
 * until heard, tick or finish hands them over. Scores for the day take a separate path: they wait
 * in order until the day's update says whether they counted.
 */
#include "live/live_dose.h"

#include <algorithm>
#include <cmath>

#include "errors.h"
#include "ovra_dose/dose.h"
#include "ovra_dose/level.h"

namespace ovra::tool {

namespace {

constexpr double kAudioStoppedSeconds = 1.5;  // no audio this long after the last: its second is closed

dose::DoseStore open_store(const std::string& path) {
    try {
        dose::DoseStore::Options options;
        options.set_aside_damaged = true;  // never in the way of metering: a new one starts
        return dose::DoseStore(path, options);
    } catch (const dose::StoreBusy& e) {
        throw InputError(path + ": the seven-day dose is kept by another listener" +
                         (e.owner_pid() > 0 ? " (pid " + std::to_string(e.owner_pid()) + ")" : std::string()) +
                         "; stop it first, or give this one --dose-db FILE");
    } catch (const dose::StoreError& e) {
        throw InputError(e.what());
    }
}

// A live run's meter: a new rate closes the open second, and each second is
// stamped with the audio's own time.
constexpr StandardMeter::Options kLiveMeter{StandardMeter::Options::AtNewRate::close_open_second, true};

}  // namespace

// The key for stored seconds and loud notices: the Bluetooth address where there is one, else the
// sink's name.
std::string dose_device(const SinkPath& path) { return path.bt_address.empty() ? path.sink : path.bt_address; }

LiveDose::LiveDose(const std::string& path, double rs2_dba, int64_t standard_offset)
    : store_(open_store(path)),
      warnings_(rs2_dba),
      meter_(dose::Sensitivity::estimated(), kLiveMeter),
      offset_(standard_offset) {
    // Restored so that a new run does not start from no step warned; saved_step_ mirrors the
    // store, so check_dose writes only on a change.
    saved_step_ = store_.warned_step();
    warnings_.restore_warned_step(saved_step_);
}

void LiveDose::handle_seconds() {
    for (const StandardSecond& s : meter_.take_seconds()) {
        const std::string device = dose_device(s.path);
        // A second without its own time follows the previous one: after 100.0 comes 101.0.
        const double at = s.at.value_or(last_at_ + 1.0);
        last_at_ = at;
        const int64_t wall = unix_of(at);
        recent_.emplace_back(at, s.dba);
        if (recent_.size() > kRecentSeconds) recent_.pop_front();
        // A second that does not count is still stored, and level_at can find it, but it raises no
        // event and stays out of the minute.
        if (!dose::counts(s.energy_pa2s)) {
            store_.add_second(wall, device, s.energy_pa2s, s.dba);
            continue;
        }
        const std::vector<dose::AppEnergy> shares = dose::share(s.energy_pa2s, apps_.weights(at));
        store_.add_second(wall, device, s.energy_pa2s, s.dba, shares);
        apps_.counted(shares);
        minute_energy_ += s.energy_pa2s;
        minute_heard_ = true;
        minute_estimated_ = minute_estimated_ || !s.path.sensitivity_db.has_value();
        const auto shown = static_cast<StandardSeconds>(std::floor(at));
        // Queued before any LoudSecond of the same second: the listener must know whether the
        // protection lowered the volume before it decides on the loud notice.
        events_.emplace_back(SecondHeard{s.path, at, s.dba, shown});
        // True only at a device's first counted second in this run, so its last notice is restored
        // once, before on_second judges.
        if (restored_.insert(device).second) {
            if (const auto last = store_.loud_notice(device)) warnings_.restore_loud_notice(device, *last);
        }
        if (const auto loud = warnings_.on_second(device, wall, s.dba)) {
            if (loud->notify) store_.set_loud_notice(device, {loud->at, loud->dba, loud->limit_dba});
            events_.emplace_back(LoudSecond{s.path, *loud, shown});
        }
        check_dose(wall, shown, s.path);
    }
}

void LiveDose::day_second(double at, float score) {
    // The weights are taken now, because the day's update may come later; a score of zero needs
    // none.
    day_kept_.push_back({unix_of(at), score, score > 0.0f ? apps_.weights(at) : std::vector<dose::AppEnergy>{}});
}

void LiveDose::day_folded(std::size_t seconds, bool counted) {
    // Oldest first, stopping when the queue is empty: 6 asked with 3 waiting removes 3.
    for (; seconds > 0 && !day_kept_.empty(); --seconds) {
        const DaySecond& s = day_kept_.front();
        if (counted) store_.add_day_second(s.wall, s.score, s.apps);
        day_kept_.pop_front();
    }
}

void LiveDose::day_started_over() {
    day_kept_.clear();
    store_.start_day_over();
}

// The week's dose against the steps: a step reached is handed out; one that
// the dose fell back from (old minutes leaving the week) is kept so.
void LiveDose::check_dose(int64_t wall, StandardSeconds shown, const SinkPath& path) {
    if (const auto step = warnings_.on_dose(100.0 * store_.week_dose(wall))) {
        // The application that gave most of the week is named; where the
        // part that no stream explains is the largest, none is.
        std::optional<TopApp> top = top_app(store_.week_apps(wall));
        if (top && top->app == dose::kUnknownApp) top.reset();
        events_.emplace_back(DoseStep{*step, path, shown, top});
    }
    // Outside the branch above, since the warned step can change without a new step being reached.
    if (warnings_.warned_step() != saved_step_) {
        saved_step_ = warnings_.warned_step();
        store_.set_warned_step(saved_step_);
    }
}

std::vector<DoseEvent> LiveDose::heard() {
    handle_seconds();
    return std::exchange(events_, {});
}

std::vector<DoseEvent> LiveDose::tick(double now) {
    handle_seconds();
    // Audio fed until 100.0 is closed at 101.6 but not at 101.5; the second pass puts the flushed
    // second's events into this same tick.
    if (const auto until = meter_.fed_until(); until && now - *until > kAudioStoppedSeconds) {
        meter_.flush();
        handle_seconds();
    }
    const int64_t wall = unix_of(now);
    store_.tick(wall);
    check_dose(wall, static_cast<StandardSeconds>(std::floor(now)), meter_.path());
    return std::exchange(events_, {});
}

StandardMinute LiveDose::take_minute(double now, double wall_seconds) {
    // At least one second, so the division below cannot be by zero.
    const double span = std::max(wall_seconds, 1.0);
    const double energy = minute_energy_;
    // With no counted second in the minute, the current path decides; otherwise one second without
    // a known sensitivity makes the whole minute uncalibrated.
    const bool calibrated = minute_heard_ ? !minute_estimated_ : meter_.path().sensitivity_db.has_value();
    minute_energy_ = 0;
    minute_heard_ = minute_estimated_ = false;
    StandardMinute m{energy > 0 ? dose::level_of_energy_dba(energy / span) : -INFINITY,
                     100.0 * store_.week_dose(unix_of(now)), calibrated};
    if (const auto top = apps_.take_minute()) {
        m.top_app = top->app;
        m.top_app_share = top->share;
    }
    return m;
}

std::optional<double> LiveDose::level_at(double at) const {
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        // Newest first, within half a second: 10.4 finds a second stamped 10.0, 10.6 does not.
        if (std::abs(it->first - at) <= 0.5) return it->second;
    }
    return std::nullopt;
}

std::vector<DoseEvent> LiveDose::finish() {
    // The order matters: closing the open second yields its dose, which must reach the store
    // before the store is flushed.
    meter_.flush();
    handle_seconds();
    store_.flush();
    return std::exchange(events_, {});
}

}  // namespace ovra::tool
