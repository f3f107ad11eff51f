/*
 * Reads a saved day and the seven-day database beside it, and shows them as text, JSON or a
 * picture. read_week turns the database into a Week, a plain value that the print, JSON and plot
 * functions then work from without touching the database again. run_status reads the week first;
 * with the week or the applications asked for it shows these and returns, otherwise it goes on to
 * load the day. A part that cannot be read becomes a line in a list of what was unread, so that
 * the other part can still be shown.
 */
#include "runs/status_run.h"

#include <sys/statvfs.h>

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
#include "output/plot.h"
#include "output/plot_week.h"
#include "output/report.h"
#include "ovra_files/paths.h"
#include "time/civil_time.h"

namespace ovra::tool {

namespace {

constexpr int64_t kDaySeconds = 24 * 3600;

// One 24 hours of the week: the minutes that started in (end - 24 h, end].
struct WeekDay {
    // The last second that belongs to this day; the second 24 hours earlier belongs to the day
    // before.
    int64_t end = 0;  // Unix time
    double energy_pa2s = 0;
    // Added up over the devices, so a minute with sound on two of them counts the seconds of both.
    int64_t seconds = 0;  // of sound
    // Stays at minus infinity when the day has no sound; the output functions test for that with
    // isfinite.
    double loudest_dba = -INFINITY;
    std::map<std::string, double> energy_by_device;  // Pa^2 s
    // The minute with the most energy: its start (Unix time) and energy.
    std::optional<std::pair<int64_t, double>> loudest_minute;
};

// One application's part of the week: its energy in the seven days, its part
// of the library's day (the last 24 hours, in percent of a daily dose), and
// its loudest minute (its own energy over the minute's seconds of sound).
struct AppWeek {
    std::string app;
    double energy_pa2s = 0;
    double day_percent = 0;
    // Has a meaning only once loudest_dba is finite.
    int64_t loudest_start = 0;
    double loudest_dba = -INFINITY;
};

// The standard's week as the database holds it at `now` (or at its last
// second, when that is later): seven days of 24 hours back from then, the
// newest first, which add up to the rolling sum; and, when asked, each
// application's part, the largest first.
struct Week {
    std::string path;
    // False when there is no database file. The sums are then zeros that say nothing, so the
    // output functions look at this first.
    bool found = false;
    int64_t now = 0;
    double energy_pa2s = 0;
    // days[k] ends k times 24 hours before now, so days[0] is the last 24 hours.
    std::array<WeekDay, 7> days{};
    std::vector<AppWeek> apps;
};

// Why a file may not open though it is whole: its file system is read-only
// (SQLite cannot make the files a reader of a write-ahead log needs).
std::string on_read_only_system(const std::string& path) {
    // Looks at the directory of the file a link finally leads to, since the extra files would be
    // made there. The answer is a tail for an error message: empty when the file system can be
    // written or cannot be asked.
    struct statvfs fs{};
    if (::statvfs(files::directory_of(files::final_target(path)).c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
        return " (it is on a read-only file system)";
    }
    return {};
}

// Gathers by application from two sources: the minute rows give the week's energy and the loudest
// minute, the day rows give the part of the daily dose. An application found in one source alone
// still gets an entry, with the other figures left at their defaults.
std::vector<AppWeek> read_apps(const ovra::dose::DoseReader& reader, int64_t now) {
    // Both ends of the week are seconds that count: the + 1 here drops the second exactly a week
    // back, and now + 1 below is an end that is itself left out.
    const int64_t from = now - ovra::dose::kWeekSeconds + 1;
    std::map<std::pair<int64_t, std::string>, int32_t> seconds;  // each minute's, by start and device
    for (const auto& m : reader.minutes(from, now + 1)) seconds[{m.start, m.device}] = m.seconds;
    std::map<std::string, AppWeek> by_app;
    for (const auto& row : reader.app_minutes(from, now + 1)) {
        AppWeek& a = by_app[row.app];
        a.app = row.app;
        a.energy_pa2s += row.energy_pa2s;
        const auto s = seconds.find({row.start, row.device});
        // A minute without a row of its own is taken as 60 seconds of sound.
        const int32_t n = s != seconds.end() ? s->second : 60;
        // Energy over seconds is the mean square pressure, which gives the level. For example 1.2
        // Pa^2 s over 30 s of sound is 0.04 Pa^2, or 80 dBA; over a full 60 s the same energy
        // would be about 77 dBA.
        const double dba = ovra::dose::level_of_energy_dba(row.energy_pa2s / n);
        if (dba > a.loudest_dba) {
            a.loudest_dba = dba;
            a.loudest_start = row.start;
        }
    }
    for (const auto& d : reader.day_apps(now - kDaySeconds + 1, now + 1)) {
        AppWeek& a = by_app[d.app];
        a.app = d.app;
        a.day_percent = dose_percent(dose_units_of(d.score));
    }
    std::vector<AppWeek> apps;
    for (auto& [name, a] : by_app) apps.push_back(std::move(a));
    // The map hands the applications over in order of name, and the stable sort keeps that order
    // among equal energies, so the same data is listed the same way each time.
    std::stable_sort(apps.begin(), apps.end(), [](const AppWeek& x, const AppWeek& y) { return x.energy_pa2s > y.energy_pa2s; });
    return apps;
}

// A missing file is an answer (found stays false), while a database that cannot be read throws
// InputError. The windows below all hang on `now`, so it has to be settled before the first sum is
// read.
Week read_week(const std::string& path, int64_t now, bool apps) {
    Week w;
    w.path = path;
    w.now = now;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return w;
    try {
        const ovra::dose::DoseReader reader(path);
        w.found = true;
        // The listener's clock never goes back: where it is ahead of this
        // one (a clock set back since), the week is read to its last second.
        if (const auto last = reader.last_second(); last && *last > now) w.now = now = *last;
        w.energy_pa2s = reader.week_energy_pa2s(now);
        for (std::size_t k = 0; k < w.days.size(); ++k) {
            WeekDay& d = w.days[k];
            d.end = now - static_cast<int64_t>(k) * kDaySeconds;
            // A minute on two devices is one minute to the ear: their rows add up.
            std::map<int64_t, double> by_minute;
            // Windows that meet without overlap, so no minute is counted in two days. With now =
            // 1000000, day 0 takes the starts 913601 to 1000000 and day 1 takes 827201 to 913600.
            for (const auto& m : reader.minutes(d.end - kDaySeconds + 1, d.end + 1)) {
                d.energy_pa2s += m.energy_pa2s;
                d.seconds += m.seconds;
                d.loudest_dba = std::max(d.loudest_dba, m.loudest_dba);
                d.energy_by_device[m.device] += m.energy_pa2s;
                by_minute[m.start] += m.energy_pa2s;
            }
            for (const auto& [start, energy] : by_minute) {
                // A day without energy gets no loudest minute. Minutes come in order of start and
                // a later one must be strictly greater, so of equal minutes the earliest is kept.
                if (energy > 0 && (!d.loudest_minute || energy > d.loudest_minute->second)) d.loudest_minute.emplace(start, energy);
            }
        }
        // Uses the `now` settled above, so that the applications cover the same seven days as the
        // sums.
        if (apps) w.apps = read_apps(reader, now);
    } catch (const ovra::dose::StoreError& e) {
        // Turned into InputError, the one kind of failure run_status catches for either part.
        throw InputError(e.what() + on_read_only_system(path));
    }
    return w;
}

// The whole allowance is 100: 1.6 Pa^2 h is 5760 Pa^2 s, so 576 Pa^2 s gives 10. Nothing caps the
// result, and a loud week goes above 100.
double percent_of(double energy_pa2s) { return 100.0 * ovra::dose::dose_fraction(energy_pa2s); }

// Callers rely on the exact shape of this text: day_and_clock and week_plot cut the date and clock
// out by position, and the sum row of print_week leaves 25 columns for it.
std::string local_of(int64_t unix_time) { return format_local_time(standard_from_utc(unix_time)); }

nlohmann::json apps_json(const Week& w) {
    nlohmann::json apps = nlohmann::json::array();
    for (const AppWeek& a : w.apps) {
        // Stays null for an application with no finite level, so that a reader of the JSON does
        // not meet the start time 0 as if it were real.
        nlohmann::json loudest = nullptr;
        if (std::isfinite(a.loudest_dba)) loudest = {{"start", local_of(a.loudest_start)}, {"laeq_dba", a.loudest_dba}};
        apps.push_back({{"app", a.app},
                        {"week_percent", percent_of(a.energy_pa2s)},
                        {"day_percent", a.day_percent},
                        {"share", w.energy_pa2s > 0 ? a.energy_pa2s / w.energy_pa2s : 0.0},
                        {"loudest_minute", loudest}});
    }
    return apps;
}

void print_apps(const Week& w) {
    // Silent here because print_week, which run_status calls first, has already said that there is
    // no database.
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
        std::printf("%-24s  %8.2f  %8.2f  %5.1f%%  %s\n", a.app.c_str(), a.day_percent,
                    percent_of(a.energy_pa2s), w.energy_pa2s > 0 ? 100.0 * a.energy_pa2s / w.energy_pa2s : 0.0,
                    loudest);
    }
}

// Without a database the object has just the path and found = false, so a reader must test found
// before it takes any figure.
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
            // The `from` of one day equals the `to` of the next older one; that shared second
            // belongs to the older day.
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
    // Counts down, so the table runs from the oldest day to the last, the reverse of the JSON. The
    // test comes before the decrement, which lets an unsigned k reach 0 and stop there.
    for (std::size_t k = w.days.size(); k-- > 0;) {
        const WeekDay& d = w.days[k];
        char label[8];
        std::snprintf(label, sizeof label, "-%zud", k);
        char loudest[16] = "-";
        if (std::isfinite(d.loudest_dba)) std::snprintf(loudest, sizeof loudest, "%.1f dBA", d.loudest_dba);
        std::printf("%-5s %s  %7.2f  %8s  %10s\n", k == 0 ? "last" : label, local_of(d.end - kDaySeconds).c_str(),
                    percent_of(d.energy_pa2s), format_duration(static_cast<double>(d.seconds)).c_str(), loudest);
    }
    // The padding has the width of a printed time with its offset, which puts the sum under the
    // dose column. It prints the week's own energy, read separately from the days.
    std::printf("sum   %s  %7.2f\n", std::string(25, ' ').c_str(), percent_of(w.energy_pa2s));
}

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "26 Dec 21:03": a day's start as the picture labels it, on the local clock.
std::string day_and_clock(int64_t unix_time) {
    const std::string iso = local_of(unix_time);  // 2026-12-26T21:03:00+00:00
    // The month's digits count from 1 and the table from 0: "12" becomes 11, Dec. Going through
    // stoi also drops the leading zero of a day such as "06".
    const auto month = static_cast<std::size_t>(std::stoi(iso.substr(5, 2)) - 1);
    return std::to_string(std::stoi(iso.substr(8, 2))) + " " + kMonths.at(month) + " " + iso.substr(11, 5);
}

// The picture of the week: the days oldest first, each device's share
// stacked, the devices of the week largest first (beyond what a bar can
// stack, the rest as one).
WeekPlot week_plot(const Week& w) {
    WeekPlot p;
    if (w.found) {
        char title[160];
        std::snprintf(title, sizeof title, "seven days to %s: %.2f%% of the allowance", local_of(w.now).c_str(),
                      percent_of(w.energy_pa2s));
        p.title = title;
    } else {
        p.title = "no database at " + w.path + " yet (listen keeps it)";
    }
    // Ranked over the whole week, so a device keeps its place in the stack from bar to bar even on
    // a day when another was louder.
    std::map<std::string, double> week_by_device;
    for (const WeekDay& d : w.days) {
        for (const auto& [device, energy] : d.energy_by_device) week_by_device[device] += energy;
    }
    std::vector<std::pair<std::string, double>> order(week_by_device.begin(), week_by_device.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<std::string, std::size_t> stack_of;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The first devices get a stack each, and those past the limit all share the last one.
        // Were the limit 4, six devices would get the stacks 0, 1, 2, 3, 3, 3.
        const std::size_t stack = std::min(i, kWeekPlotDevices - 1);
        stack_of[order[i].first] = stack;
        // True just for the first device of a stack, so the list holds one name a stack, in stack
        // order.
        if (stack == p.devices.size()) p.devices.push_back(order[i].first);
    }
    if (order.size() > kWeekPlotDevices) {
        // The shared stack was named after its first device, which is one of the rest: with a
        // limit of 4 and six devices, 6 - 4 + 1 = 3 others.
        p.devices.back() = std::to_string(order.size() - kWeekPlotDevices + 1) + " other devices";
    }
    for (std::size_t k = w.days.size(); k-- > 0;) {
        const WeekDay& d = w.days[k];
        WeekPlotDay day;
        day.label = k == 0 ? "the last 24 h" : (k == 1 ? "a day before" : std::to_string(k) + " days before");
        day.from = day_and_clock(d.end - kDaySeconds);
        day.percent_by_device.assign(p.devices.size(), 0.0);
        // Adds rather than assigns, since several devices may share the last stack. The lookup
        // finds every device, as the ranking was built from these same maps.
        for (const auto& [device, energy] : d.energy_by_device) day.percent_by_device[stack_of[device]] += percent_of(energy);
        if (d.loudest_minute) {
            // The level is averaged over the full 60 seconds, whereas read_apps divides by the
            // seconds of sound.
            day.loudest_minute.emplace(local_of(d.loudest_minute->first).substr(11, 5),
                                       ovra::dose::level_of_energy_dba(d.loudest_minute->second / 60.0));
        }
        p.days.push_back(std::move(day));
    }
    return p;
}

// The picture may be neither the database it is drawn from nor the day.
void check_week_plot(const std::string& plot, const std::string& database) {
    check_plot_path(plot);
    if (files::same_file(plot, database)) {
        throw InputError("--plot: " + plot + " is the database " + database + "; it would be overwritten");
    }
}

}  // namespace

int run_status(const StatusOptions& a) {
    const std::string path = a.history.empty() ? default_history_path("status") : a.history;
    const std::string dose_path = !a.dose_db.empty() ? a.dose_db : dose_path_beside(path);
    if (!a.plot.empty()) {
        // Refused before anything is read, as is a bad plot path, so a mistake in the options does
        // not cost a read or leave half an output.
        if (!a.week) throw InputError("--plot draws the week: add --week");
        check_week_plot(a.plot, dose_path);
    }
    std::vector<std::string> unread;  // what could not be read, and why
    // Empty when the database could not be read; holding a week with found = false when there is
    // none yet. The two lead to different output and exit statuses below.
    std::optional<Week> week;
    try {
        week = read_week(dose_path, static_cast<int64_t>(std::time(nullptr)), a.apps);
    } catch (const InputError& e) {
        unread.emplace_back(e.what());
    }
    const auto tell_unread = [&] {
        for (const std::string& u : unread) std::fprintf(stderr, "ovra-ep: %s\n", u.c_str());
    };
    if (a.week || a.apps) {
        tell_unread();
        // Nothing else was asked for, so a failed read is the whole result. A database not made
        // yet passes this test and ends with 0.
        if (!week) return 1;
        if (!a.plot.empty()) plot_week(a.plot, week_plot(*week));
        if (a.json) {
            nlohmann::json j = week_json(*week, a.week);
            if (a.apps && week->found) j["apps"] = apps_json(*week);
            std::printf("%s\n", dump(j, 2).c_str());
        } else {
            print_week(*week, a.week);
            if (a.apps) print_apps(*week);
        }
        return 0;
    }
    std::optional<EP_History> saved;
    try {
        saved = load_history(path);
        if (!saved) unread.push_back(path + ": no such file (nothing has been recorded yet)");
    } catch (const InputError& e) {
        unread.emplace_back(std::string(e.what()) + on_read_only_system(path));
    }
    tell_unread();
    // A missing database does not count as something read here: with no day either, the status is
    // 1.
    if (!saved && !(week && week->found)) return 1;
    if (a.json) {
        nlohmann::json j = nlohmann::json::object();
        if (saved) {
            const double minute = last_minute_score(*saved);
            // Replaces the whole object, so the keys added to it must come after.
            j = day_json(*saved, minute);
            // The hours run from oldest to newest, which makes the last one the hour in progress.
            j["current_hour_units"] = hours_oldest_first(*saved).back();
            j["last_minute_score_per_second"] = minute;
        }
        // The key is there in every case: a read that failed gives read = false, a database not
        // made yet gives found = false.
        j["week"] = week ? week_json(*week, false) : nlohmann::json{{"database", dose_path}, {"read", false}};
        if (!unread.empty()) j["unread"] = unread;
        std::printf("%s\n", dump(j, 2).c_str());
        return 0;
    }
    if (saved) {
        const EP_History& day = *saved;
        const double minute = last_minute_score(day);
        const int64_t hour = hours_oldest_first(day).back();
        std::printf("day as of %s: %d%% of the daily dose, level %s%s\n",
                    format_local_time(from_date_time(day.last_time)).c_str(), day.percent, level_name(day.state),
                    day.enable ? "" : " (updates paused)");
        std::printf("this hour so far: %.2f%% of a daily dose\n", dose_percent(static_cast<double>(hour)));
        std::printf("last minute: a score of %.4f a second; time to a full dose at it: %s\n", minute,
                    time_to_full(time_to_full_dose(day, minute)).c_str());
    } else {
        std::printf("day: not read (%s)\n", path.c_str());
    }
    if (week) {
        print_week(*week, false);
    } else {
        std::printf("seven-day dose: not read (%s)\n", dose_path.c_str());
    }
    return 0;
}

}  // namespace ovra::tool
