#include "live/live_dose.h"

#include <cmath>

#include "errors.h"
#include "output/desktop_notice.h"
#include "ovra_dose/dose.h"
#include "ovra_dose/level.h"

namespace ovra::tool {

namespace {

constexpr double kAudioStoppedSeconds = 1.5;  // no audio this long after the last: its second is closed

dose::Sensitivity sensitivity_of(const SinkPath& p) {
    return p.sensitivity_db ? dose::Sensitivity::measured(*p.sensitivity_db) : dose::Sensitivity::estimated();
}

dose::DoseStore open_store(const std::string& path) {
    try {
        return dose::DoseStore(path, {});
    } catch (const dose::StoreBusy& e) {
        throw InputError(path + ": the seven-day dose is kept by another listener" +
                         (e.owner_pid() > 0 ? " (pid " + std::to_string(e.owner_pid()) + ")" : std::string()) +
                         "; stop it first, or give this one --dose-db FILE");
    } catch (const dose::StoreError& e) {
        throw InputError(e.what());
    }
}

}  // namespace

std::string dose_device(const SinkPath& path) { return path.bt_address.empty() ? path.sink : path.bt_address; }

LiveDose::LiveDose(const std::string& path, double rs2_dba, bool json, int64_t standard_offset)
    : store_(open_store(path)),
      warnings_(rs2_dba),
      meter_(dose::Sensitivity::estimated()),
      json_(json),
      offset_(standard_offset) {
    saved_step_ = store_.warned_step();
    warnings_.restore_warned_step(saved_step_);
}

void LiveDose::on_piece(const Block& piece, const SinkPath& path) {
    if (path != path_) {
        meter_.flush();  // the second open on the old path stays with it
        handle_seconds();
        path_ = path;
        meter_.set_sensitivity(sensitivity_of(path));
    }
    meter_.feed(piece, path.ear_gain);
    handle_seconds();
}

void LiveDose::handle_seconds() {
    const std::string device = dose_device(path_);
    for (const LiveStandardSecond& s : meter_.take()) {
        const double at = s.at.value_or(last_at_ + 1.0);
        last_at_ = at;
        const int64_t wall = unix_of(at);
        store_.add_second(wall, device, s.energy_pa2s, s.dba);
        if (!dose::counts(s.energy_pa2s)) continue;
        minute_energy_ += s.energy_pa2s;
        const auto shown = static_cast<StandardSeconds>(std::floor(at));
        if (heard_.second) heard_.second(path_, at, s.dba, shown);
        if (restored_.insert(device).second) {
            if (const auto last = store_.loud_notice(device)) warnings_.restore_loud_notice(device, *last);
        }
        if (const auto loud = warnings_.on_second(device, wall, s.dba); loud && loud->notify) {
            store_.set_loud_notice(device, {loud->at, loud->dba, loud->limit_dba});
            print_loud_second(stdout, json_, shown, path_.sink, *loud);
            char body[160];
            std::snprintf(body, sizeof body, "%s played a second at %.0f dBA, louder than the limit of %.0f dBA.",
                          path_.sink.c_str(), loud->dba, loud->limit_dba);
            show_desktop_notice("Sound dose: very loud", body);
        }
        check_dose(wall, shown);
    }
}

// The week's dose against the steps: a step reached is printed and notified;
// one that the dose fell back from (old minutes leaving the week) is kept so.
void LiveDose::check_dose(int64_t wall, StandardSeconds shown) {
    if (const auto step = warnings_.on_dose(100.0 * store_.week_dose(wall))) {
        print_dose_step(stdout, json_, shown, *step);
        const std::string summary = "Sound dose: " + std::to_string(100 * step->step) + "% of the week";
        const std::string body = "The last seven days of listening have reached " + std::to_string(100 * step->step) +
                                 "% of the weekly sound dose (as 80 dBA for 40 hours).";
        if (!heard_.step || !heard_.step(*step, path_, shown, summary, body)) show_desktop_notice(summary, body);
    }
    if (warnings_.warned_step() != saved_step_) {
        saved_step_ = warnings_.warned_step();
        store_.set_warned_step(saved_step_);
    }
}

void LiveDose::tick(double now) {
    if (const auto until = meter_.fed_until(); until && now - *until > kAudioStoppedSeconds) {
        meter_.flush();
        handle_seconds();
    }
    const int64_t wall = unix_of(now);
    store_.tick(wall);
    check_dose(wall, static_cast<StandardSeconds>(std::floor(now)));
}

StandardMinute LiveDose::take_minute(double now, double wall_seconds) {
    const double span = std::max(wall_seconds, 1.0);
    const double energy = minute_energy_;
    minute_energy_ = 0;
    return {energy > 0 ? dose::level_of_energy_dba(energy / span) : -INFINITY,
            100.0 * store_.week_dose(unix_of(now)), path_.sensitivity_db.has_value()};
}

void LiveDose::finish() {
    meter_.flush();
    handle_seconds();
    store_.flush();
}

}  // namespace ovra::tool
