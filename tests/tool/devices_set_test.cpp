// ovra-ep devices set through the program: the limit at the ear kept beside
// the other settings, "none" taking one setting away while the file keeps the
// rest, and values out of range refused with the option named, the file left
// as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovra_dose/device_settings.h"
#include "tool_fixture.h"

namespace {

using tool_test::read_file;

class DevicesSet : public tool_test::ToolTest {
public:
    void SetUp() override {
        ToolTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", at("run").c_str(), 1);  // no sound server there
        fs::create_directories(at("run"));
    }
    fs::path file() const { return at("config/ovra-ep/devices.toml"); }
    ovra::dose::DeviceSettings settings_of(const std::string& sink) const {
        return ovra::dose::DeviceSettingsFile::load(file().string()).find(sink).value_or(ovra::dose::DeviceSettings{});
    }
};

TEST_F(DevicesSet, NoneTakesOneSettingAwayAndKeepsTheRest) {
    ASSERT_EQ(run({"devices", "set", "hp", "--kind", "ear", "--sensitivity", "105", "--max-volume", "90", "--limit", "80"}).code, 0);
    ASSERT_EQ(run({"devices", "set", "other", "--limit", "85"}).code, 0);
    ovra::dose::DeviceSettings all{ovra::dose::SinkKind::earphone, 105.0, 90};
    all.limit_dba = 80.0;
    ASSERT_EQ(settings_of("hp"), all);

    struct Case {
        const char* option;
        ovra::dose::DeviceSettings left;
    };
    ovra::dose::DeviceSettings no_limit = all;
    no_limit.limit_dba.reset();
    ovra::dose::DeviceSettings no_cap = no_limit;
    no_cap.max_volume_percent.reset();
    ovra::dose::DeviceSettings no_sensitivity = no_cap;
    no_sensitivity.sensitivity_db.reset();
    const Case cases[] = {
        {"--limit", no_limit},
        {"--max-volume", no_cap},
        {"--sensitivity", no_sensitivity},
        {"--limit", no_sensitivity},  // again: nothing there, nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const auto r = run({"devices", "set", "hp", c.option, "none"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(settings_of("hp"), c.left);
        EXPECT_EQ(settings_of("other").limit_dba, 85.0) << "another sink's settings stay";
    }
}

TEST_F(DevicesSet, ValuesOutOfRangeAreRefusedAndTheFileStays) {
    ASSERT_EQ(run({"devices", "set", "hp", "--limit", "80"}).code, 0);
    const std::string before = read_file(file());
    const struct {
        const char* option;
        const char* value;
    } cases[] = {
        {"--limit", "69.9"}, {"--limit", "100.5"}, {"--limit", "loud"}, {"--limit", ""},
        {"--max-volume", "0"}, {"--max-volume", "80.5"}, {"--max-volume", "151"},
        {"--sensitivity", "39"}, {"--sensitivity", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const auto r = run({"devices", "set", "hp", c.option, c.value});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
        EXPECT_EQ(read_file(file()), before);
    }
    ovra::dose::DeviceSettings s;
    s.limit_dba = 80.0;
    EXPECT_EQ(settings_of("hp"), s);
}

}  // namespace
