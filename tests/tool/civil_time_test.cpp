// Local time for people and standard time for the library, in zones with
// daylight saving on both of its nights: the time shown for an instant, the
// instant a written time names (with an offset, or as the wall clock shows
// it: the repeated hour's first pass, the skipped hour refused), and the
// library's clock, the same offset summer and winter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "errors.h"
#include "local_zone.h"
#include "time/civil_time.h"

namespace {

using ovra::tool::format_clock_time;
using ovra::tool::format_local_time;
using ovra::tool::InputError;
using ovra::tool::parse_local_time;
using ovra::tool::standard_from_utc;
using ovra::tool::utc_from_standard;
using tool_test::LocalZone;

// Seconds since the epoch of a UTC date-time, month 1..12.
int64_t utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    const date::sys_days day{date::year{y} / date::month{mo} / date::day{d}};
    return std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

struct Zone {
    const char* name;
    int64_t standard;  // seconds east of UTC without daylight saving
};
constexpr Zone kZones[] = {
    {"Australia/Sydney", 10 * 3600},
    {"Europe/Berlin", 3600},
    {"America/New_York", -5 * 3600},
    {"Asia/Kolkata", 5 * 3600 + 1800},
    {"UTC", 0},
};

int64_t standard_offset_of(const std::string& zone) {
    for (const Zone& z : kZones) {
        if (zone == z.name) return z.standard;
    }
    ADD_FAILURE() << zone;
    return 0;
}

struct Shown {
    const char* zone;
    int64_t utc;
    const char* text;  // what a person is shown
};

// Each change of the clocks in 2026 from its last second before to its first after.
const Shown kShown[] = {
    {"Australia/Sydney", utc(2026, 12, 31, 11, 16), "2026-12-31T22:16:00+11:00"},  // summer
    {"Australia/Sydney", utc(2026, 7, 1, 2, 0), "2026-07-01T12:00:00+10:00"},      // winter
    {"Australia/Sydney", utc(2026, 4, 4, 15, 59, 59), "2026-04-05T02:59:59+11:00"},  // autumn night
    {"Australia/Sydney", utc(2026, 4, 4, 16, 0), "2026-04-05T02:00:00+10:00"},
    {"Australia/Sydney", utc(2026, 10, 3, 15, 59, 59), "2026-10-04T01:59:59+10:00"},  // spring night
    {"Australia/Sydney", utc(2026, 10, 3, 16, 0), "2026-10-04T03:00:00+11:00"},
    {"Europe/Berlin", utc(2026, 10, 25, 0, 59, 59), "2026-10-25T02:59:59+02:00"},
    {"Europe/Berlin", utc(2026, 10, 25, 1, 0), "2026-10-25T02:00:00+01:00"},
    {"Europe/Berlin", utc(2026, 3, 29, 0, 59, 59), "2026-03-29T01:59:59+01:00"},
    {"Europe/Berlin", utc(2026, 3, 29, 1, 0), "2026-03-29T03:00:00+02:00"},
    {"America/New_York", utc(2026, 11, 1, 5, 59, 59), "2026-11-01T01:59:59-04:00"},
    {"America/New_York", utc(2026, 11, 1, 6, 0), "2026-11-01T01:00:00-05:00"},
    {"America/New_York", utc(2026, 3, 8, 6, 59, 59), "2026-03-08T01:59:59-05:00"},
    {"America/New_York", utc(2026, 3, 8, 7, 0), "2026-03-08T03:00:00-04:00"},
    {"Asia/Kolkata", utc(2026, 1, 1, 0, 0), "2026-01-01T05:30:00+05:30"},
    {"UTC", utc(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59+00:00"},
};

// The library's clock is the zone's standard time whatever the season; a
// person sees the wall clock and its offset, and that text names the instant
// again.
TEST(LocalTime, ShownWithItsOffsetAndReadBack) {
    for (const Shown& c : kShown) {
        const LocalZone zone(c.zone);
        const int64_t standard = standard_from_utc(c.utc);
        EXPECT_EQ(standard - c.utc, standard_offset_of(c.zone)) << c.zone << " " << c.text;
        EXPECT_EQ(utc_from_standard(standard), c.utc);
        EXPECT_EQ(format_local_time(standard), c.text) << c.zone;
        EXPECT_EQ(format_clock_time(standard), std::string(c.text).substr(11, 8)) << c.zone;
        EXPECT_EQ(parse_local_time(c.text), standard) << c.zone << " " << c.text;
    }
}

struct Read {
    const char* zone;
    const char* text;
    int64_t utc;  // the instant it names
};

const Read kRead[] = {
    // Without an offset: the wall clock. The hour shown twice in the autumn
    // night is its first pass; the times around it are unique.
    {"Europe/Berlin", "2026-10-25T02:30", utc(2026, 10, 25, 0, 30)},
    {"Europe/Berlin", "2026-10-25T01:59:59", utc(2026, 10, 24, 23, 59, 59)},
    {"Europe/Berlin", "2026-10-25T03:00", utc(2026, 10, 25, 2, 0)},
    {"Australia/Sydney", "2026-04-05T02:30", utc(2026, 4, 4, 15, 30)},
    {"America/New_York", "2026-11-01T01:30", utc(2026, 11, 1, 5, 30)},
    {"Australia/Sydney", "2026-12-31T22:16", utc(2026, 12, 31, 11, 16)},
    {"Australia/Sydney", "2026-12-31 22:16:05", utc(2026, 12, 31, 11, 16, 5)},
    {"Europe/Berlin", "2026-03-29T03:00", utc(2026, 3, 29, 1, 0)},
    {"Europe/Berlin", "2026-07-01", utc(2026, 6, 30, 22, 0)},  // midnight, local
    // With an offset: that instant, the second pass and a skipped time too.
    {"Europe/Berlin", "2026-10-25T02:30+01:00", utc(2026, 10, 25, 1, 30)},
    {"America/New_York", "2026-11-01T01:30-05:00", utc(2026, 11, 1, 6, 30)},
    {"Europe/Berlin", "2026-03-29T02:30+01:00", utc(2026, 3, 29, 1, 30)},
    {"Europe/Berlin", "2026-01-01T10:00Z", utc(2026, 1, 1, 10, 0)},
    {"Europe/Berlin", "2026-01-01T10:00+0530", utc(2026, 1, 1, 4, 30)},
    {"Europe/Berlin", "2026-01-01T10:00-03", utc(2026, 1, 1, 13, 0)},
};

TEST(LocalTime, AWrittenTimeNamesOneInstant) {
    for (const Read& c : kRead) {
        const LocalZone zone(c.zone);
        EXPECT_EQ(utc_from_standard(parse_local_time(c.text)), c.utc) << c.zone << " " << c.text;
    }
}

struct Refused {
    const char* zone;
    const char* text;
    const char* message;  // the part that says what is wrong
};

const Refused kRefused[] = {
    {"Europe/Berlin", "2026-03-29T02:30",
     "is not on the local clock (it goes from 02:00 to 03:00 that night): give a UTC offset (+01:00 before the "
     "change, +02:00 after it)"},
    {"America/New_York", "2026-03-08T02:00", "(it goes from 02:00 to 03:00 that night): give a UTC offset (-05:00"},
    {"Australia/Sydney", "2026-10-04T02:59:59", "(it goes from 02:00 to 03:00 that night): give a UTC offset (+10:00"},
    {"UTC", "2026-02-30T10:00", "is not a day of that month"},
    {"UTC", "2026-13-01T10:00", "is not a date"},
    {"UTC", "2026-01-01T24:00", "is not a time of day"},
    {"UTC", "2026-01-01T10:00+24:00", "has no UTC offset that exists"},
    {"UTC", "10:00", "is not an ISO 8601 date-time"},
    {"UTC", "2026-01-01+01:00", "is not an ISO 8601 date-time"},  // an offset needs a time
    {"UTC", "2026-01-01T10:00 ", "is not an ISO 8601 date-time"},
    {"UTC", "0001-01-01T00:00+01:00", "lies before the year 1"},
};

// The message names the value and what is wrong; the option is the caller's.
TEST(LocalTime, ATimeThatNamesNoInstantIsRefused) {
    for (const Refused& c : kRefused) {
        const LocalZone zone(c.zone);
        try {
            parse_local_time(c.text);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const InputError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("'" + std::string(c.text) + "' ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

// Every minute of both nights in each zone, shown and read back: the text
// names the instant it was made from, the repeated hour's second pass too.
TEST(LocalTime, EveryMinuteOfBothNightsReadsBack) {
    const struct {
        const char* zone;
        int64_t changes[2];
    } nights[] = {
        {"Australia/Sydney", {utc(2026, 4, 4, 16, 0), utc(2026, 10, 3, 16, 0)}},
        {"Europe/Berlin", {utc(2026, 3, 29, 1, 0), utc(2026, 10, 25, 1, 0)}},
        {"America/New_York", {utc(2026, 3, 8, 7, 0), utc(2026, 11, 1, 6, 0)}},
    };
    for (const auto& n : nights) {
        const LocalZone zone(n.zone);
        for (const int64_t change : n.changes) {
            for (int64_t t = change - 3 * 3600; t <= change + 3 * 3600; t += 60) {
                const int64_t standard = standard_from_utc(t);
                ASSERT_EQ(parse_local_time(format_local_time(standard)), standard)
                    << n.zone << " " << format_local_time(standard);
            }
        }
    }
}

// Every duration shown in one form: a tenth of a second under a minute (no
// half second rounded away), whole seconds above.
TEST(Duration, IsShownInOneForm) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "0.0 s"},     {0.5, "0.5 s"},     {1.5, "1.5 s"},       {59.94, "59.9 s"},
        {59.96, "1m00s"},   {65.4, "1m05s"},    {3599.6, "1h00m00s"}, {7322.0, "2h02m02s"},
    };
    for (const auto& c : cases) EXPECT_EQ(ovra::tool::format_duration(c.seconds), c.text) << c.seconds;
}

}  // namespace
