// What every picture of the program is drawn with: its colours, the child
// process that draws it with PLplot and renames the file into place once it is
// complete, and the few shapes the pictures share.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ovra::tool {

// The colour map's entries the pictures use.
enum Color { kText = 1, kData = 2, kLow = 3, kMid = 4, kHigh = 5, kGuide = 6, kLimit = 7, kLevel = 8, kFirstDevice = 9 };

// Colours from kFirstDevice on: the stacks of the week's bars.
inline constexpr std::size_t kDeviceColourCount = 7;

// Draws `picture` (PLplot calls, in world coordinates it sets itself) into a
// temporary file beside `path`, SVG for .svg and else PNG, 1400 x 900, in a
// child process, and renames it into place once complete (mode 0666 less the
// umask). Throws std::runtime_error naming `path` when the file cannot be
// written or PLplot fails or dies; nothing is left behind then.
void draw(const std::string& path, const std::function<void()>& picture);

// A filled rectangle in world coordinates, in `color`.
void band(double x0, double x1, double y0, double y1, int color);
// A line across at `y`, in the current colour and style.
void hline(double x0, double x1, double y);
// A filled diamond centred on (x, y), `w` wide and `h` high in world units.
void diamond(double x, double y, double w, double h, int color);

}  // namespace ovra::tool
