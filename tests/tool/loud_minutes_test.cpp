// The loud seconds folded for people: a device's first in a minute told at
// once, the rest of that minute one line with how many and the loudest, told
// once the minute has ended; devices apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "live/loud_minutes.h"

namespace {

using ovra::tool::LoudMinute;
using ovra::tool::LoudMinutes;
using ovra::tool::StandardSeconds;

struct Loud {
    const char* device;
    StandardSeconds shown;
    double dba;
    bool told_at_once;
};

struct Due {
    const char* sink;
    StandardSeconds minute;
    int32_t seconds;
    double loudest;
};

TEST(LoudMinutes, FoldsEachDevicesMinute) {
    const struct {
        const char* name;
        std::vector<Loud> seconds;
        std::optional<StandardSeconds> now;  // none: the end of the run
        std::vector<Due> due;
    } cases[] = {
        {"one second alone is told at once, nothing folded", {{"a", 600, 101, true}}, std::nullopt, {}},
        {"a minute's rest folded with the loudest",
         {{"a", 600, 101, true}, {"a", 601, 110, false}, {"a", 659, 104, false}},
         std::nullopt,
         {{"a", 600, 3, 110}}},
        {"the minute under way is not due yet",
         {{"a", 600, 101, true}, {"a", 601, 110, false}},
         659,
         {}},
        {"due once the clock has left it", {{"a", 600, 101, true}, {"a", 601, 110, false}}, 660, {{"a", 600, 2, 110}}},
        {"a later minute starts again and ends the one before",
         {{"a", 600, 101, true}, {"a", 630, 102, false}, {"a", 660, 99, true}, {"a", 661, 98, false}},
         661,
         {{"a", 600, 2, 102}}},
        {"devices apart, each its own first",
         {{"a", 600, 101, true}, {"b", 601, 120, true}, {"a", 602, 103, false}},
         std::nullopt,
         {{"a", 600, 2, 103}}},
        {"before the epoch, minutes still whole",
         {{"a", -61, 101, true}, {"a", -60, 102, true}, {"a", -1, 105, false}},
         std::nullopt,
         {{"a", -60, 2, 105}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoudMinutes fold;
        for (const Loud& l : c.seconds) {
            EXPECT_EQ(fold.add(l.device, std::string("sink-") + l.device, l.shown, l.dba, 85.0), l.told_at_once)
                << l.device << " at " << l.shown;
        }
        const std::vector<LoudMinute> due = fold.due(c.now);
        ASSERT_EQ(due.size(), c.due.size());
        for (std::size_t i = 0; i < due.size(); ++i) {
            EXPECT_EQ(due[i].sink, std::string("sink-") + c.due[i].sink);
            EXPECT_EQ(due[i].minute, c.due[i].minute);
            EXPECT_EQ(due[i].seconds, c.due[i].seconds);
            EXPECT_EQ(due[i].loudest_dba, c.due[i].loudest);
            EXPECT_EQ(due[i].limit_dba, 85.0);
        }
        EXPECT_TRUE(fold.due(std::nullopt).empty() || c.now.has_value()) << "each minute told once";
    }
}

}  // namespace
