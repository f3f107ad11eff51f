// The pictures' canvas: PLplot set up in a child process with the program's
// colours, the picture drawn into a temporary file and renamed into place.
#include "output/plot_canvas.h"

#include <plplot/plplot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ovra::tool {

namespace {

// The size test comes first because size() - 4 would wrap around for a shorter path.
bool is_svg(const std::string& path) { return path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0; }

struct Rgb {
    int r, g, b;
};

// The devices' colours in a stacked bar, told apart also by people who do not
// see red from green (the first ones most of all).
constexpr std::array<Rgb, kDeviceColourCount> kDeviceColours = {{{0, 114, 178},
                                                 {230, 159, 0},
                                                 {86, 180, 233},
                                                 {0, 158, 115},
                                                 {204, 121, 167},
                                                 {213, 94, 0},
                                                 {120, 120, 120}}};

}  // namespace

// The parent creates the file, the child fills it by name, and the parent renames it only after a
// clean exit, so an older picture at `path` stays whole until then.
void draw(const std::string& path, const std::function<void()>& picture) {
    std::string temp = path + ".tmp.XXXXXX";
    // mkstemp writes the chosen name into `temp` and creates the file with mode 0600, hence the
    // fchmod below: a umask of 022 gives 0644.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(path + ": cannot be written (" + std::strerror(errno) + ")");
    // A picture gets the mode any new file gets: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    // Text still buffered in stdio would be copied into the child and could be printed twice if
    // PLplot ends it through exit().
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // Saved at once, since later calls may overwrite errno before the message is built.
    const int fork_error = errno;
    if (child == 0) {
        plsdev(is_svg(path) ? "svg" : "pngcairo");
        plsfnam(temp.c_str());
        plsetopt("geometry", "1400x900");
        plscolbg(255, 255, 255);
        plscol0(kText, 0, 0, 0);
        plscol0(kData, 30, 80, 190);
        plscol0a(kLow, 60, 170, 60, 0.25);
        plscol0a(kMid, 230, 180, 30, 0.30);
        plscol0a(kHigh, 220, 50, 40, 0.25);
        plscol0(kGuide, 110, 110, 110);
        plscol0(kLimit, 200, 30, 30);
        plscol0(kLevel, 150, 40, 140);
        // Fills entries 9 to 15, the last of the 16 in PLplot's default colour map.
        for (std::size_t i = 0; i < kDeviceColours.size(); ++i) {
            const Rgb& c = kDeviceColours[i];
            plscol0(kFirstDevice + static_cast<PLINT>(i), c.r, c.g, c.b);
        }
        plinit();
        plfontld(1);
        picture();
        plend();
        ::_exit(0);
    }
    int status = 0;
    // Waiting resumes after a signal interrupts it. The child > 0 test matters when fork failed,
    // because waitpid(-1) would wait for any child at all.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The fork failure is tested first; status is then still 0 and would read as a clean exit.
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::unlink(temp.c_str());
        const std::string why = child < 0             ? std::strerror(fork_error)
                                : WIFSIGNALED(status) ? std::string("PLplot died: ") + strsignal(WTERMSIG(status))
                                                      : "PLplot failed, exit " + std::to_string(WEXITSTATUS(status));
        throw std::runtime_error(path + ": the plot could not be drawn (" + why + ")");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Taken before unlink, which may change errno.
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        throw std::runtime_error(path + ": cannot be written (" + why + ")");
    }
}

// Leaves `color` as the current colour, so a caller has to set its own again before drawing text
// or lines.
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

void diamond(double x, double y, double w, double h, int color) {
    const PLFLT xs[4] = {x - w / 2, x, x + w / 2, x};
    const PLFLT ys[4] = {y, y + h / 2, y, y - h / 2};
    plcol0(color);
    plfill(4, xs, ys);
}


}  // namespace ovra::tool
