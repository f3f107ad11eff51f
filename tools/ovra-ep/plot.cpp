#include "plot.h"

#include <plplot/plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "civil_time.h"
#include "errors.h"
#include "report.h"

namespace ovra::tool {

namespace {

bool ends_with(const std::string& s, const char* suffix) {
    const std::string t(suffix);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// One PLplot stream writing to a temporary file, renamed into place once the
// picture is complete.
class Canvas {
public:
    explicit Canvas(const std::string& path) : path_(path), temp_(path + ".tmp") {
        plsdev(ends_with(path, ".svg") ? "svg" : "pngcairo");
        plsfnam(temp_.c_str());
        plsetopt("geometry", "1200x800");
        plscolbg(255, 255, 255);
        plscol0(1, 0, 0, 0);         // axes, text
        plscol0(2, 40, 90, 200);     // data
        plscol0a(3, 60, 170, 60, 0.25);   // low
        plscol0a(4, 230, 180, 30, 0.25);  // mid
        plscol0a(5, 220, 50, 40, 0.25);   // high
        plscol0(6, 120, 120, 120);   // guides
        plinit();
    }
    ~Canvas() {
        if (!ended_) plend();
        if (!done_) ::unlink(temp_.c_str());
    }
    void commit() {
        plend();
        ended_ = true;
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) throw InputError("cannot write " + path_);
        done_ = true;
    }

private:
    std::string path_, temp_;
    bool ended_ = false, done_ = false;
};

void band(double x0, double x1, double y0, double y1, int color) {
    const PLFLT x[4] = {x0, x1, x1, x0};
    const PLFLT y[4] = {y0, y0, y1, y1};
    plcol0(color);
    plfill(4, x, y);
}

}  // namespace

void check_plot_name(const std::string& path) {
    if (!ends_with(path, ".svg") && !ends_with(path, ".png")) {
        throw InputError("--plot: '" + path + "' must end in .svg or .png");
    }
}

void plot_run(const std::string& path, const std::vector<SecondScore>& seconds, const std::vector<DayPoint>& day) {
    Canvas canvas(path);
    const CivilSeconds t0 = !seconds.empty() ? seconds.front().at - 1 : (!day.empty() ? day.front().at : 0);
    std::vector<PLFLT> sx, sy, dx, dy;
    for (const auto& s : seconds) {
        sx.push_back(static_cast<double>(s.at - t0) / 60.0);
        sy.push_back(s.score);
    }
    for (const auto& d : day) {
        dx.push_back(static_cast<double>(d.at - t0) / 60.0);
        dy.push_back(d.percent);
    }
    double xmax = 1.0 / 60.0;
    if (!sx.empty()) xmax = std::max(xmax, sx.back());
    if (!dx.empty()) xmax = std::max(xmax, dx.back());
    const std::string title = "from " + format_iso8601(t0);

    plssub(1, 2);
    pladv(1);
    plvpor(0.08, 0.97, 0.12, 0.88);
    plwind(0, xmax, 0, 42);
    plcol0(1);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    pllab("simulated time (minutes)", "score per second", ("risk score per second, " + title).c_str());
    plcol0(2);
    if (!sx.empty()) plline(static_cast<PLINT>(sx.size()), sx.data(), sy.data());

    pladv(2);
    plvpor(0.08, 0.97, 0.12, 0.88);
    double ymax = 110;
    for (double p : dy) ymax = std::max(ymax, p * 1.1);
    plwind(0, xmax, 0, ymax);
    band(0, xmax, 0, 50, 3);
    band(0, xmax, 50, 80, 4);
    band(0, xmax, 80, ymax, 5);
    plcol0(6);
    for (double guide : {40.0, 70.0, 100.0}) {
        const PLFLT gx[2] = {0, xmax}, gy[2] = {guide, guide};
        plline(2, gx, gy);
    }
    plcol0(1);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    pllab("simulated time (minutes)", "% of the daily dose", "day dose with the level bands (low, mid, high)");
    plcol0(2);
    plwidth(2);
    if (!dx.empty()) plline(static_cast<PLINT>(dx.size()), dx.data(), dy.data());
    canvas.commit();
}

void plot_history(const std::string& path, const EP_History& block) {
    Canvas canvas(path);
    const auto hours = hours_oldest_first(block);
    double ymax = 10;
    for (int64_t h : hours) ymax = std::max(ymax, 110.0 * static_cast<double>(h) / EP_FULL_DOSE);
    pladv(0);
    plvpor(0.08, 0.97, 0.12, 0.88);
    plwind(-23.5, 0.5, 0, ymax);
    plcol0(1);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    char title[128];
    std::snprintf(title, sizeof title, "24 hours to %s: %d%% of the daily dose, level %s",
                  format_iso8601(from_date_time(block.last_time)).c_str(), block.percent, level_name(block.state));
    pllab("hours ago (0: the current hour so far)", "% of the daily dose", title);
    for (std::size_t i = 0; i < hours.size(); ++i) {
        const double x = -static_cast<double>(hours.size() - 1 - i);
        band(x - 0.4, x + 0.4, 0, 100.0 * static_cast<double>(hours[i]) / EP_FULL_DOSE, 2);
    }
    canvas.commit();
}

}  // namespace ovra::tool
