// The run's picture (its score, the standard's level of each second, the day)
// and the saved day's (its hours, each hour's LAeq beside them), and the check
// of a picture's path before anything is read.
#include "output/plot.h"

#include <plplot/plplot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "day/day.h"
#include "errors.h"
#include "output/plot_canvas.h"
#include "output/report.h"
#include "ovra_ep_internal.h"
#include "time/civil_time.h"

namespace ovra::tool {

namespace {

bool ends_with(const std::string& s, const char* suffix) {
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The level thresholds in percent of a daily dose.
double percent_at(int64_t threshold) {
    return dose_percent(static_cast<double>(threshold));
}

}  // namespace

// The path is tested by trying the same steps draw() will later depend on, so a picture that
// cannot be saved is refused before any work is done.
void check_plot_path(const std::string& path) {
    if (!ends_with(path, ".svg") && !ends_with(path, ".png")) {
        throw InputError("--plot: '" + path + "' must end in .svg or .png");
    }
    struct stat st{};
    // The mode bits are tested as well as access(), because access() grants root write permission
    // even on a file with no write bit. A path that does not exist yet makes stat() fail and skips
    // this test.
    if (::stat(path.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        throw InputError("--plot: " + path + " is read-only; the plot cannot be drawn there");
    }
    // draw() writes a temporary file beside the picture and renames it, so what matters is whether
    // the directory takes a new file. The probe uses the same name pattern and is removed at once.
    std::string probe = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) throw InputError("--plot: " + path + " cannot be written (" + std::strerror(errno) + ")");
    ::close(fd);
    ::unlink(probe.c_str());
}

void plot_run(const std::string& path, const std::string& title, const std::vector<SecondScore>& seconds,
              const std::vector<double>& dba, const std::vector<DayPoint>& day) {
    // A second's `at` is its end, so the run starts one second earlier: with a first `at` of 1001,
    // t0 is 1000 and the first point lands at 1 s. Without seconds the first day point is the
    // origin.
    const double t0 = !seconds.empty() ? seconds.front().at - 1 : (!day.empty() ? static_cast<double>(day.front().at) : 0);
    // At least one second, so that the windows below never get zero width when there is nothing to
    // show or only a single day point.
    double span = 1;
    if (!seconds.empty()) span = std::max(span, seconds.back().at - t0);
    if (!day.empty()) span = std::max(span, static_cast<double>(day.back().at) - t0);
    const bool hours = span > 2 * 3600.0;
    const double unit = hours ? 3600.0 : 60.0;
    const char* axis = hours ? "time (hours from the start)" : "time (minutes from the start)";

    std::vector<PLFLT> sx, sy, dx, dy;
    double smax = 0;
    for (const auto& s : seconds) {
        sx.push_back((s.at - t0) / unit);
        sy.push_back(s.score);
        smax = std::max(smax, static_cast<double>(s.score));
    }
    // The standard's seconds end where the library's do; the one left open
    // at the end a second after the last.
    std::vector<PLFLT> ax, ay;
    // The bounds start crossed so that the first finite level sets both. With no level at all they
    // end as 40 and 80 below, which is still a usable axis.
    double dba_lo = 120, dba_hi = 40;
    for (std::size_t i = 0; i < dba.size(); ++i) {
        // Silence is -inf and would ruin the axis bounds. Leaving it out also means the line runs
        // straight from the last level before a silence to the first one after it.
        if (!std::isfinite(dba[i])) continue;
        // The subtraction is reached only when i is at least seconds.size(), so it cannot wrap.
        // With 60 seconds and 61 levels, the last level is placed at seconds.back().at + 1.
        const double end = i < seconds.size() ? seconds[i].at : (seconds.empty() ? t0 : seconds.back().at) + 1 + static_cast<double>(i - seconds.size());
        ax.push_back((end - t0) / unit);
        ay.push_back(dba[i]);
        dba_lo = std::min(dba_lo, dba[i]);
        dba_hi = std::max(dba_hi, dba[i]);
    }
    // Rounded outward to tens with ten more to spare, and never less than 40 dB high: levels from
    // 62.3 to 87.5 give an axis from 40 to 100.
    dba_lo = std::min(40.0, 10 * std::floor(dba_lo / 10) - 10);
    dba_hi = std::max(dba_lo + 40, 10 * std::ceil(dba_hi / 10) + 10);
    for (const auto& d : day) {
        dx.push_back((static_cast<double>(d.at) - t0) / unit);
        dy.push_back(dose_percent(static_cast<double>(d.energy)));
    }
    const double xmax = span / unit;
    const double rise = percent_at(history::kRiseThreshold), high = percent_at(history::kHighThreshold);
    const double low = percent_at(history::kLowThreshold), fall = percent_at(history::kFallThreshold);
    const std::string from = format_local_time(static_cast<StandardSeconds>(std::floor(t0)));

    // The lambda runs in draw()'s child process. Capturing by reference is fine because draw()
    // returns only after the child has ended, but anything changed in here would not reach the
    // caller.
    draw(path, [&] {
        plssub(1, 3);
        plschr(0, 1.0);
        pladv(1);
        plvpor(0.08, 0.96, 0.24, 0.84);
        // The floor of 1.0 keeps the window from having zero height when every score is 0.
        plwind(0, xmax, 0, std::max(1.0, smax * 1.15));
        plcol0(kText);
        plbox("bcnst", 0, 0, "bcnstv", 0, 0);
        pllab(axis, "score per second", (title + ", from " + from).c_str());
        plcol0(kData);
        if (!sx.empty()) plline(static_cast<PLINT>(sx.size()), sx.data(), sy.data());

        pladv(2);
        plvpor(0.08, 0.96, 0.24, 0.84);
        plwind(0, xmax, dba_lo, dba_hi);
        plcol0(kGuide);
        pllsty(2);
        hline(0, xmax, 80);
        // Line style, width and character size stay set in PLplot until changed, so each is put
        // back after use; otherwise the box and the curve would come out dashed too.
        pllsty(1);
        plschr(0, 0.8);
        plptex(xmax * 0.01, 80 + (dba_hi - dba_lo) * 0.03, 1, 0, 0, "80 dBA: 40 hours of it are the week's allowance");
        plschr(0, 1.0);
        plcol0(kText);
        plbox("bcnst", 0, 0, "bcnstv", 0, 0);
        pllab(axis, "dBA", "the standard's level of each second at the ear (LAeq, 1 s)");
        plcol0(kLevel);
        plwidth(2);
        if (!ax.empty()) plline(static_cast<PLINT>(ax.size()), ax.data(), ay.data());
        plwidth(1);
        if (ax.empty()) {
            plcol0(kText);
            plptex(xmax / 2, (dba_lo + dba_hi) / 2, 1, 0, 0.5, "silence: no level");
        }

        pladv(3);
        plvpor(0.08, 0.96, 0.24, 0.84);
        // Starting at 110 keeps the 100 % line in view on a quiet day; a peak of 200 % raises the
        // top to 220.
        double ymax = 110;
        for (double p : dy) ymax = std::max(ymax, p * 1.1);
        plwind(0, xmax, 0, ymax);
        // The bands go first so that the lines, labels and curve lie on top of them. Their edges
        // are the thresholds for going up; the dashed lines below mark those for coming down, so a
        // curve inside one band may still have the level above it.
        band(0, xmax, 0, rise, kLow);
        band(0, xmax, rise, high, kMid);
        band(0, xmax, high, ymax, kHigh);
        plcol0(kGuide);
        pllsty(2);
        hline(0, xmax, low);
        hline(0, xmax, fall);
        pllsty(1);
        hline(0, xmax, 100);
        plcol0(kText);
        plschr(0, 0.8);
        char text[96];
        std::snprintf(text, sizeof text, "high above %.0f%%, down to mid at %.0f%%", high, fall);
        // The smaller of the two heights keeps the label inside the panel when the high threshold
        // is close to the top.
        plptex(xmax * 0.99, std::min(ymax * 0.95, high + 4), 1, 0, 1, text);
        std::snprintf(text, sizeof text, "mid above %.0f%%, down to low at %.0f%%", rise, low);
        plptex(xmax * 0.99, rise + 3, 1, 0, 1, text);
        plptex(xmax * 0.99, 3, 1, 0, 1, "low");
        plptex(xmax * 0.01, 102, 1, 0, 0, "one daily dose");
        plschr(0, 1.0);
        plbox("bcnst", 0, 0, "bcnstv", 0, 0);
        pllab(axis, "% of the daily dose", "the day's dose and its level");
        plcol0(kData);
        plwidth(2);
        if (!dx.empty()) plline(static_cast<PLINT>(dx.size()), dx.data(), dy.data());
    });
}

// Gives one start per entry of hours_oldest_first(), in the same order, so both can be read with
// one index.
std::vector<StandardSeconds> hour_starts(const EP_History& day) {
    const std::size_t n = hours_oldest_first(day).size();
    const StandardSeconds last = from_date_time(day.last_time);
    // The slot before the cursor holds the latest update; the hours close
    // every 600 slots, counted back from it.
    const StandardSeconds current_start =
        last - static_cast<StandardSeconds>(day.slot_pos - 1) * history::kSecondsPerSlot;
    std::vector<StandardSeconds> starts;
    // Counts whole hours back from the current one: with n = 24, entry 0 began 23 hours before
    // current_start and entry 23 is current_start itself. As i stays below n, the unsigned
    // subtraction cannot wrap.
    for (std::size_t i = 0; i < n; ++i) starts.push_back(current_start - static_cast<StandardSeconds>(n - 1 - i) * 3600);
    return starts;
}

void plot_history(const std::string& path, const EP_History& day, const HourLevels& standard) {
    const auto hours = hours_oldest_first(day);
    const auto starts = hour_starts(day);
    const auto n = static_cast<double>(hours.size());
    // The percent axis reaches at least 10, so a day without any dose still gets a window with
    // height.
    double ymax = 10;
    for (int64_t h : hours) ymax = std::max(ymax, 1.1 * dose_percent(static_cast<double>(h)));
    double dba_lo = 40, dba_hi = 120;
    for (double l : standard.dba) {
        if (!std::isfinite(l)) continue;
        dba_lo = std::min(dba_lo, 10 * std::floor(l / 10) - 10);
        dba_hi = std::max(dba_hi, 10 * std::ceil(l / 10) + 10);
    }
    char title[160];
    std::snprintf(title, sizeof title, "24 hours to %s: %d%% of the daily dose, level %s",
                  format_local_time(from_date_time(day.last_time)).c_str(), day.percent, level_name(day.state));

    draw(path, [&] {
        pladv(0);
        plschr(0, 0.8);
        plvpor(0.08, 0.92, 0.14, 0.91);
        // Bars are one unit apart with the current hour at x = 0 and the oldest at -(n - 1). For
        // 24 hours the window runs from -23.5 to 0.5, half a unit beyond the outer bars.
        plwind(-n + 0.5, 0.5, 0, ymax);
        plcol0(kText);
        // Only the left side gets numbers here; the right side is left free for the dBA axis drawn
        // later.
        plbox("bc", 0, 0, "bnstv", 0, 0);
        plmtex("l", 3.6, 0.5, 0.5, "% of the daily dose");
        plschr(0, 0.9);
        plmtex("t", 1.5, 0.5, 0.5, title);
        plschr(0, 0.8);
        plschr(0, 0.8);
        for (std::size_t i = 0; i < hours.size(); ++i) {
            const double x = -static_cast<double>(hours.size() - 1 - i);
            band(x - 0.4, x + 0.4, 0, dose_percent(static_cast<double>(hours[i])), kData);
            plcol0(kText);
            // Counted from the newest bar, so the current hour is among those labelled: with 24
            // hours these are entries 23, 20 and so on down to 2.
            if ((hours.size() - 1 - i) % 3 != 0) continue;  // a label every third hour
            const std::string label = format_clock_time(starts[i]).substr(0, 5);
            // plmtex takes a fraction of the viewport's width rather than a world coordinate. For
            // n = 24, x = -23 becomes 0.5 / 24 and x = 0 becomes 23.5 / 24, the middles of the
            // first and last bars.
            plmtex("b", 1.2, (x + n - 0.5) / n, 0.5, label.c_str());
        }
        plschr(0, 0.75);
        plmtex("b", 3.0, 0.5, 0.5, "each hour by the time it began (the last bar: the current hour so far)");

        // The standard's level of each hour, on its own axis.
        plwind(-n + 0.5, 0.5, dba_lo, dba_hi);
        plcol0(kLevel);
        plschr(0, 0.8);
        plbox("", 0, 0, "cmstv", 0, 0);
        plmtex("r", 3.8, 0.5, 0.5, "the standard's LAeq while sound played (dBA)");
        const double h = (dba_hi - dba_lo) * 0.025;
        // Both sizes bound the loop because the levels may be fewer than the hours, or none when
        // only a note is given.
        for (std::size_t i = 0; i < standard.dba.size() && i < hours.size(); ++i) {
            if (!std::isfinite(standard.dba[i])) continue;
            diamond(-static_cast<double>(hours.size() - 1 - i), standard.dba[i], 0.45, h, kLevel);
        }
        if (!standard.note.empty()) {
            plschr(0, 0.7);
            plptex(-n + 0.7, dba_hi - (dba_hi - dba_lo) * 0.05, 1, 0, 0, standard.note.c_str());
        }
    });
}

}  // namespace ovra::tool
