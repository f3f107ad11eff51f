#include "runs/status_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "day/day.h"
#include "day/history_file.h"
#include "day/state_paths.h"
#include "errors.h"
#include "ovra_dose/dose.h"
#include "ovra_dose/dose_store.h"
#include "ovra_dose/level.h"
#include "output/report.h"
#include "time/civil_time.h"

namespace ovra::tool {

namespace {

constexpr int64_t kDaySeconds = 24 * 3600;

// One 24 hours of the week: the minutes that started in (end - 24 h, end].
struct WeekDay {
    int64_t end = 0;  // Unix time
    double energy_pa2s = 0;
    int64_t seconds = 0;  // of sound
    double loudest_dba = -INFINITY;
};

// One application's part of the week: its energy in the seven days and in
// the last 24 hours, and its loudest minute (its own energy over the
// minute's seconds of sound).
struct AppWeek {
    std::string app;
    double energy_pa2s = 0;
    double day_energy_pa2s = 0;
    int64_t loudest_start = 0;
    double loudest_dba = -INFINITY;
};

// The standard's week as the database holds it at `now`: seven days of 24
// hours back from now, the newest first, which add up to the rolling sum;
// and, when asked, each application's part, the largest first.
struct Week {
    std::string path;
    bool found = false;
    int64_t now = 0;
    double energy_pa2s = 0;
    std::array<WeekDay, 7> days{};
    std::vector<AppWeek> apps;
};

std::vector<AppWeek> read_apps(const ovra::dose::DoseReader& reader, int64_t now) {
    const int64_t from = now - ovra::dose::kWeekSeconds + 1;
    std::map<std::pair<int64_t, std::string>, int32_t> seconds;  // each minute's, by start and device
    for (const auto& m : reader.minutes(from, now + 1)) seconds[{m.start, m.device}] = m.seconds;
    std::map<std::string, AppWeek> by_app;
    for (const auto& row : reader.app_minutes(from, now + 1)) {
        AppWeek& a = by_app[row.app];
        a.app = row.app;
        a.energy_pa2s += row.energy_pa2s;
        if (row.start > now - kDaySeconds) a.day_energy_pa2s += row.energy_pa2s;
        const auto s = seconds.find({row.start, row.device});
        const int32_t n = s != seconds.end() ? s->second : 60;
        const double dba = ovra::dose::level_of_energy_dba(row.energy_pa2s / n);
        if (dba > a.loudest_dba) {
            a.loudest_dba = dba;
            a.loudest_start = row.start;
        }
    }
    std::vector<AppWeek> apps;
    for (auto& [name, a] : by_app) apps.push_back(std::move(a));
    std::stable_sort(apps.begin(), apps.end(), [](const AppWeek& x, const AppWeek& y) { return x.energy_pa2s > y.energy_pa2s; });
    return apps;
}

Week read_week(const std::string& path, int64_t now, bool apps) {
    Week w;
    w.path = path;
    w.now = now;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return w;
    try {
        const ovra::dose::DoseReader reader(path);
        w.found = true;
        w.energy_pa2s = reader.week_energy_pa2s(now);
        for (std::size_t k = 0; k < w.days.size(); ++k) {
            WeekDay& d = w.days[k];
            d.end = now - static_cast<int64_t>(k) * kDaySeconds;
            for (const auto& m : reader.minutes(d.end - kDaySeconds + 1, d.end + 1)) {
                d.energy_pa2s += m.energy_pa2s;
                d.seconds += m.seconds;
                d.loudest_dba = std::max(d.loudest_dba, m.loudest_dba);
            }
        }
        if (apps) w.apps = read_apps(reader, now);
    } catch (const ovra::dose::StoreError& e) {
        throw InputError(e.what());
    }
    return w;
}

double percent_of(double energy_pa2s) { return 100.0 * ovra::dose::dose_fraction(energy_pa2s); }

std::string local_of(int64_t unix_time) { return format_local_time(standard_from_utc(unix_time)); }

nlohmann::json apps_json(const Week& w) {
    nlohmann::json apps = nlohmann::json::array();
    for (const AppWeek& a : w.apps) {
        nlohmann::json loudest = nullptr;
        if (std::isfinite(a.loudest_dba)) loudest = {{"start", local_of(a.loudest_start)}, {"laeq_dba", a.loudest_dba}};
        apps.push_back({{"app", a.app},
                        {"week_percent", percent_of(a.energy_pa2s)},
                        {"day_percent", percent_of(a.day_energy_pa2s)},
                        {"share", w.energy_pa2s > 0 ? a.energy_pa2s / w.energy_pa2s : 0.0},
                        {"loudest_minute", loudest}});
    }
    return apps;
}

void print_apps(const Week& w) {
    if (!w.found) return;
    if (w.apps.empty()) {
        std::printf("no application has played into a headphone in the seven days\n");
        return;
    }
    std::printf("\n%-24s  %8s  %8s  %6s  %s\n", "application", "24 h %", "7 days %", "share", "loudest minute");
    for (const AppWeek& a : w.apps) {
        char loudest[64] = "-";
        if (std::isfinite(a.loudest_dba)) {
            std::snprintf(loudest, sizeof loudest, "%s  %.1f dBA", local_of(a.loudest_start).c_str(), a.loudest_dba);
        }
        std::printf("%-24s  %8.2f  %8.2f  %5.1f%%  %s\n", a.app.c_str(), percent_of(a.day_energy_pa2s),
                    percent_of(a.energy_pa2s), w.energy_pa2s > 0 ? 100.0 * a.energy_pa2s / w.energy_pa2s : 0.0,
                    loudest);
    }
}

nlohmann::json week_json(const Week& w, bool each_day) {
    if (!w.found) return {{"database", w.path}, {"found", false}};
    nlohmann::json j = {{"database", w.path},
                        {"found", true},
                        {"as_of", local_of(w.now)},
                        {"energy_pa2s", w.energy_pa2s},
                        {"percent", percent_of(w.energy_pa2s)}};
    if (each_day) {
        nlohmann::json days = nlohmann::json::array();
        for (const WeekDay& d : w.days) {
            days.push_back({{"from", local_of(d.end - kDaySeconds)},
                            {"to", local_of(d.end)},
                            {"energy_pa2s", d.energy_pa2s},
                            {"percent", percent_of(d.energy_pa2s)},
                            {"seconds_of_sound", d.seconds},
                            {"loudest_dba", dba_json(d.loudest_dba)}});
        }
        j["days_newest_first"] = days;
    }
    return j;
}

void print_week(const Week& w, bool each_day) {
    if (!w.found) {
        std::printf("seven-day dose: no database at %s yet (listen keeps it)\n", w.path.c_str());
        return;
    }
    std::printf("seven days to %s: %.2f%% of the standard's allowance (1.6 Pa^2 h, 40 h at 80 dBA)\n",
                local_of(w.now).c_str(), percent_of(w.energy_pa2s));
    if (!each_day) return;
    std::printf("\nday   from                       dose %%     sound     loudest\n");
    for (std::size_t k = w.days.size(); k-- > 0;) {
        const WeekDay& d = w.days[k];
        char label[8];
        std::snprintf(label, sizeof label, "-%zud", k);
        char loudest[16] = "-";
        if (std::isfinite(d.loudest_dba)) std::snprintf(loudest, sizeof loudest, "%.1f dBA", d.loudest_dba);
        std::printf("%-5s %s  %7.2f  %8s  %10s\n", k == 0 ? "last" : label, local_of(d.end - kDaySeconds).c_str(),
                    percent_of(d.energy_pa2s), format_duration(static_cast<double>(d.seconds)).c_str(), loudest);
    }
    std::printf("sum   %s  %7.2f\n", std::string(25, ' ').c_str(), percent_of(w.energy_pa2s));
}

}  // namespace

int run_status(const StatusOptions& a) {
    const std::string path = a.history.empty() ? default_history_path("status") : a.history;
    const Week week = read_week(a.dose_db.empty() ? default_dose_path("status") : a.dose_db,
                                static_cast<int64_t>(std::time(nullptr)), a.apps);
    if (a.week || a.apps) {
        if (a.json) {
            nlohmann::json j = week_json(week, a.week);
            if (a.apps && week.found) j["apps"] = apps_json(week);
            std::printf("%s\n", dump(j, 2).c_str());
        } else {
            print_week(week, a.week);
            if (a.apps) print_apps(week);
        }
        return 0;
    }
    const auto saved = load_history(path);
    if (!saved) throw InputError(path + ": no such file (nothing has been recorded yet)");
    const EP_History& day = *saved;
    const double minute = last_minute_score(day);
    const int64_t hour = hours_oldest_first(day).back();
    if (a.json) {
        nlohmann::json j = day_json(day, minute);
        j["current_hour_units"] = hour;
        j["last_minute_score_per_second"] = minute;
        j["week"] = week_json(week, false);
        std::printf("%s\n", dump(j, 2).c_str());
        return 0;
    }
    std::printf("day as of %s: %d%% of the daily dose, level %s%s\n",
                format_local_time(from_date_time(day.last_time)).c_str(), day.percent, level_name(day.state),
                day.enable ? "" : " (updates paused)");
    std::printf("this hour so far: %.2f%% of a daily dose\n", dose_percent(static_cast<double>(hour)));
    std::printf("last minute: a score of %.4f a second; time to a full dose at it: %s\n", minute,
                time_to_full(time_to_full_dose(day, minute)).c_str());
    print_week(week, false);
    return 0;
}

}  // namespace ovra::tool
