// The week's bars, their stacks and marks, laid out for a person to read at
// the size the picture is viewed: 1400 x 900, the legend under the days.
#include "output/plot_week.h"

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ovra::tool {

void plot_week(const std::string& path, const WeekPlot& week) {
    const auto n = static_cast<double>(week.days.size());
    double ymax = 110;  // the allowance's line always in view
    double dba_lo = 40, dba_hi = 120;
    for (const WeekPlotDay& d : week.days) {
        double total = 0;
        for (double p : d.percent_by_device) total += p;
        ymax = std::max(ymax, total * 1.12);
        if (d.loudest_minute) {
            dba_lo = std::min(dba_lo, 10 * std::floor(d.loudest_minute->second / 10) - 10);
            dba_hi = std::max(dba_hi, 10 * std::ceil(d.loudest_minute->second / 10) + 10);
        }
    }
    // The legend: up to two devices a row, the rows under the days.
    constexpr std::size_t kPerRow = 2;
    const std::size_t rows = (week.devices.size() + kPerRow - 1) / kPerRow;
    const double legend_top = 0.035 + 0.035 * static_cast<double>(rows);
    draw(path, [&] {
        pladv(0);
        plvpor(0.08, 0.92, legend_top + 0.12, 0.89);
        plwind(-0.5, n - 0.5, 0, ymax);
        // The bars, each device on the one below, the day's sum on top.
        for (std::size_t k = 0; k < week.days.size(); ++k) {
            const auto x = static_cast<double>(k);
            double base = 0;
            const auto& parts = week.days[k].percent_by_device;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i] <= 0) continue;
                band(x - 0.28, x + 0.28, base, base + parts[i], kFirstDevice + static_cast<int>(i));
                base += parts[i];
            }
            plcol0(kText);
            plschr(0, 0.75);
            char total[32];
            std::snprintf(total, sizeof total, "%.1f%%", base);
            plptex(x, base + ymax * 0.012, 1, 0, 0.5, total);
            plschr(0, 0.75);
            plmtex("b", 1.6, (x + 0.5) / n, 0.5, week.days[k].from.c_str());
            plcol0(kGuide);
            plschr(0, 0.65);
            plmtex("b", 3.3, (x + 0.5) / n, 0.5, week.days[k].label.c_str());
        }
        plcol0(kText);
        plschr(0, 0.65);
        plmtex("b", 5.4, 0.5, 0.5, "each bar: the 24 hours from the time under it, its devices stacked");
        // The allowance.
        plcol0(kLimit);
        plwidth(2);
        pllsty(2);
        hline(-0.5, n - 0.5, 100);
        pllsty(1);
        plwidth(1);
        // Said above the plot, where no bar or mark can come over it.
        plschr(0, 0.7);
        plmtex("t", 0.5, 0.0, 0.0, "dashed: 100 %, the week's allowance (40 h at 80 dBA)");
        plcol0(kText);
        plschr(0, 0.8);
        plbox("bc", 0, 0, "bnstv", 0, 0);
        plmtex("l", 3.6, 0.5, 0.5, "% of the week's allowance");
        plschr(0, 0.9);
        plmtex("t", 2.2, 0.5, 0.5, week.title.c_str());

        // The loudest minutes, on an axis of their own, beside each bar.
        plwind(-0.5, n - 0.5, dba_lo, dba_hi);
        plcol0(kLevel);
        plschr(0, 0.8);
        plbox("", 0, 0, "cmstv", 0, 0);
        plmtex("r", 4.4, 0.5, 0.5, "loudest minute, LAeq (dBA)");
        const double h = (dba_hi - dba_lo) * 0.025;
        for (std::size_t k = 0; k < week.days.size(); ++k) {
            const auto& m = week.days[k].loudest_minute;
            if (!m) continue;
            const auto x = static_cast<double>(k) + 0.36;
            diamond(x, m->second, 0.08, h, kLevel);
            plschr(0, 0.6);
            char level[16];
            std::snprintf(level, sizeof level, "%.1f", m->second);
            // The last day's label ends at the plot's edge rather than past it.
            const bool last = k + 1 == week.days.size();
            const double at = last ? n - 0.52 : x, just = last ? 1.0 : 0.5;
            plptex(at, m->second + h * 2.2, 1, 0, just, m->first.c_str());
            plptex(at, m->second + h * 0.9, 1, 0, just, level);
        }

        // Which colour is which device.
        plvpor(0.08, 0.92, 0.01, legend_top);
        plwind(0, static_cast<double>(kPerRow), static_cast<double>(rows), 0);
        plschr(0, 0.7);
        for (std::size_t i = 0; i < week.devices.size(); ++i) {
            const auto col = static_cast<double>(i % kPerRow), row = static_cast<double>(i / kPerRow);
            band(col, col + 0.03, row + 0.2, row + 0.8, kFirstDevice + static_cast<int>(i));
            plcol0(kText);
            std::string name = week.devices[i];
            if (name.size() > 44) name = name.substr(0, 41) + "...";
            plptex(col + 0.045, row + 0.5, 1, 0, 0, name.c_str());
        }
    });
}

}  // namespace ovra::tool
