#include "output/plot.h"

#include <plplot/plplot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "day/day.h"
#include "errors.h"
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

enum Color { kText = 1, kData = 2, kLow = 3, kMid = 4, kHigh = 5, kGuide = 6 };

// Draws into a temporary file beside `path` in a child process and renames it
// into place once the picture is complete.
void draw(const std::string& path, const std::function<void()>& picture) {
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(path + ": cannot be written (" + std::strerror(errno) + ")");
    // A picture gets the mode any new file gets: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    const int fork_error = errno;
    if (child == 0) {
        plsdev(ends_with(path, ".svg") ? "svg" : "pngcairo");
        plsfnam(temp.c_str());
        plsetopt("geometry", "1400x900");
        plscolbg(255, 255, 255);
        plscol0(kText, 0, 0, 0);
        plscol0(kData, 30, 80, 190);
        plscol0a(kLow, 60, 170, 60, 0.25);
        plscol0a(kMid, 230, 180, 30, 0.30);
        plscol0a(kHigh, 220, 50, 40, 0.25);
        plscol0(kGuide, 110, 110, 110);
        plinit();
        plfontld(1);
        picture();
        plend();
        ::_exit(0);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::unlink(temp.c_str());
        const std::string why = child < 0             ? std::strerror(fork_error)
                                : WIFSIGNALED(status) ? std::string("PLplot died: ") + strsignal(WTERMSIG(status))
                                                      : "PLplot failed, exit " + std::to_string(WEXITSTATUS(status));
        throw std::runtime_error(path + ": the plot could not be drawn (" + why + ")");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        throw std::runtime_error(path + ": cannot be written (" + why + ")");
    }
}

void band(double x0, double x1, double y0, double y1, int color) {
    const PLFLT x[4] = {x0, x1, x1, x0};
    const PLFLT y[4] = {y0, y0, y1, y1};
    plcol0(color);
    plfill(4, x, y);
}

void hline(double x0, double x1, double y) {
    const PLFLT x[2] = {x0, x1}, yy[2] = {y, y};
    plline(2, x, yy);
}

}  // namespace

void check_plot_path(const std::string& path) {
    if (!ends_with(path, ".svg") && !ends_with(path, ".png")) {
        throw InputError("--plot: '" + path + "' must end in .svg or .png");
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
        throw InputError("--plot: " + path + " is read-only; the plot cannot be drawn there");
    }
    std::string probe = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) throw InputError("--plot: " + path + " cannot be written (" + std::strerror(errno) + ")");
    ::close(fd);
    ::unlink(probe.c_str());
}

void plot_run(const std::string& path, const std::string& title, const std::vector<SecondScore>& seconds,
              const std::vector<DayPoint>& day) {
    const double t0 = !seconds.empty() ? seconds.front().at - 1 : (!day.empty() ? static_cast<double>(day.front().at) : 0);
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
    for (const auto& d : day) {
        dx.push_back((static_cast<double>(d.at) - t0) / unit);
        dy.push_back(dose_percent(static_cast<double>(d.energy)));
    }
    const double xmax = span / unit;
    const double rise = percent_at(history::kRiseThreshold), high = percent_at(history::kHighThreshold);
    const double low = percent_at(history::kLowThreshold), fall = percent_at(history::kFallThreshold);
    const std::string from = format_local_time(static_cast<StandardSeconds>(std::floor(t0)));

    draw(path, [&] {
        plssub(1, 2);
        plschr(0, 1.1);
        pladv(1);
        plvpor(0.10, 0.95, 0.18, 0.86);
        plwind(0, xmax, 0, std::max(1.0, smax * 1.15));
        plcol0(kText);
        plbox("bcnst", 0, 0, "bcnstv", 0, 0);
        pllab(axis, "score per second", (title + ", from " + from).c_str());
        plcol0(kData);
        if (!sx.empty()) plline(static_cast<PLINT>(sx.size()), sx.data(), sy.data());

        pladv(2);
        plvpor(0.10, 0.95, 0.18, 0.86);
        double ymax = 110;
        for (double p : dy) ymax = std::max(ymax, p * 1.1);
        plwind(0, xmax, 0, ymax);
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
        plptex(xmax * 0.99, std::min(ymax * 0.95, high + 4), 1, 0, 1, text);
        std::snprintf(text, sizeof text, "mid above %.0f%%, down to low at %.0f%%", rise, low);
        plptex(xmax * 0.99, rise + 3, 1, 0, 1, text);
        plptex(xmax * 0.99, 3, 1, 0, 1, "low");
        plptex(xmax * 0.01, 102, 1, 0, 0, "one daily dose");
        plschr(0, 1.1);
        plbox("bcnst", 0, 0, "bcnstv", 0, 0);
        pllab(axis, "% of the daily dose", "the day's dose and its level");
        plcol0(kData);
        plwidth(2);
        if (!dx.empty()) plline(static_cast<PLINT>(dx.size()), dx.data(), dy.data());
    });
}

void plot_history(const std::string& path, const EP_History& day) {
    const auto hours = hours_oldest_first(day);
    double ymax = 10;
    for (int64_t h : hours) ymax = std::max(ymax, 1.1 * dose_percent(static_cast<double>(h)));
    const StandardSeconds last = from_date_time(day.last_time);
    // The slot before the cursor holds the latest update.
    const StandardSeconds current_start =
        last - static_cast<StandardSeconds>(day.slot_pos - 1) * history::kSecondsPerSlot;
    char title[160];
    std::snprintf(title, sizeof title, "24 hours to %s: %d%% of the daily dose, level %s",
                  format_local_time(last).c_str(), day.percent, level_name(day.state));

    draw(path, [&] {
        pladv(0);
        plschr(0, 1.1);
        plvpor(0.11, 0.96, 0.14, 0.90);
        plwind(-static_cast<double>(hours.size()) + 0.5, 0.5, 0, ymax);
        plcol0(kText);
        plbox("bc", 0, 0, "bcnstv", 0, 0);
        pllab("", "% of the daily dose", title);
        plschr(0, 0.8);
        for (std::size_t i = 0; i < hours.size(); ++i) {
            const double x = -static_cast<double>(hours.size() - 1 - i);
            band(x - 0.4, x + 0.4, 0, dose_percent(static_cast<double>(hours[i])),
                 kData);
            plcol0(kText);
            if ((hours.size() - 1 - i) % 3 != 0) continue;  // a label every third hour
            // When the bar's hour began, on the local clock: the history's
            // hours close every 600 slots, counted back from the cursor.
            const StandardSeconds start = current_start + static_cast<StandardSeconds>(x) * 3600;
            const std::string label = format_clock_time(start).substr(0, 5);
            plmtex("b", 1.2, (x + static_cast<double>(hours.size()) - 0.5) / static_cast<double>(hours.size()), 0.5,
                   label.c_str());
        }
        plschr(0, 1.1);
        plmtex("b", 3.0, 0.5, 0.5, "each hour by the time it began (the last bar: the current hour so far)");
    });
}

}  // namespace ovra::tool
