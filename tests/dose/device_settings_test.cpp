// devices.toml: what is set comes back as set, a Bluetooth address before a
// sink's name, writes that replace the file whole, and files refused with
// their line.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "ovra_dose/device_settings.h"
#include "support/temp_dir.h"

namespace ovra::dose {
namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DeviceSettingsTest : public testing::Test {
protected:
    std::string path() const { return dir_.file("devices.toml"); }
    test::TempDir dir_;
};

TEST_F(DeviceSettingsTest, RoundTrip) {
    auto file = DeviceSettingsFile::load(path());  // none yet: empty
    EXPECT_TRUE(file.sinks().empty());
    file.set_sink("alsa_output.usb-Sennheiser.analog-stereo", {SinkKind::earphone, 104.5, std::nullopt});
    file.set_sink("alsa_output.pci.hdmi-stereo", {SinkKind::speaker, std::nullopt, std::nullopt});
    file.set_bluetooth("00:1b:66:a1:b2:c3", {SinkKind::bt_headset, 98.0, 80});
    EXPECT_FALSE(file.protect().has_value());
    file.set_protect(true);
    file.save();

    const auto back = DeviceSettingsFile::load(path());
    EXPECT_EQ(back.protect(), std::optional<bool>(true));
    EXPECT_EQ(back.sinks(), file.sinks());
    EXPECT_EQ(back.bluetooth(), file.bluetooth());
    ASSERT_EQ(back.bluetooth().count("00:1B:66:A1:B2:C3"), 1u) << "the address in one spelling";
    EXPECT_EQ(back.find("alsa_output.usb-Sennheiser.analog-stereo"),
              (DeviceSettings{SinkKind::earphone, 104.5, std::nullopt}));
    EXPECT_FALSE(back.find("alsa_output.other").has_value());

    // A Bluetooth headset is known by its address whichever sink it is.
    EXPECT_EQ(back.find("bluez_output.00_1B_66_A1_B2_C3.1", "00:1B:66:A1:B2:C3"), (DeviceSettings{SinkKind::bt_headset, 98.0, 80}));
    EXPECT_EQ(back.find("bluez_output.00_1B_66_A1_B2_C3.a2dp-sink", "00_1b_66_a1_b2_c3"), (DeviceSettings{SinkKind::bt_headset, 98.0, 80}));
    // An address the file does not know falls back to the sink's name.
    EXPECT_EQ(back.find("alsa_output.pci.hdmi-stereo", "11:22:33:44:55:66")->kind, SinkKind::speaker);
}

TEST_F(DeviceSettingsTest, SetChangesOnlyWhatItIsGiven) {
    auto file = DeviceSettingsFile::load(path());
    file.set_sink("usb", {SinkKind::earphone, 100.0, 90});
    file.set_sink("usb", {std::nullopt, 103.0, std::nullopt});
    EXPECT_EQ(file.find("usb"), (DeviceSettings{SinkKind::earphone, 103.0, 90}));
    EXPECT_THROW(file.set_sink("usb", {std::nullopt, 200.0, std::nullopt}), SettingsError);
    EXPECT_THROW(file.set_sink("usb", {std::nullopt, std::nullopt, 0}), SettingsError);
    EXPECT_THROW(file.set_bluetooth("00:1B:66:A1:B2", {SinkKind::bt_headset, std::nullopt, std::nullopt}), SettingsError);
    EXPECT_THROW(file.set_sink("", {SinkKind::bt_headset, std::nullopt, std::nullopt}), SettingsError);
    EXPECT_EQ(file.find("usb"), (DeviceSettings{SinkKind::earphone, 103.0, 90})) << "a refused value changes nothing";
}

TEST_F(DeviceSettingsTest, SaveReplacesTheFileWholeKeepingItsModeAndLink) {
    const std::string real = dir_.file("real.toml");
    std::ofstream(real) << "[sink.old]\nkind = \"ear\"\n";
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    std::filesystem::create_symlink(real, path());

    auto file = DeviceSettingsFile::load(path());
    ASSERT_EQ(file.find("old")->kind, SinkKind::earphone);
    file.set_sink("new", {SinkKind::speaker, std::nullopt, std::nullopt});
    file.save();

    EXPECT_TRUE(std::filesystem::is_symlink(path())) << "the link is kept, its target replaced";
    struct stat st{};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DeviceSettingsFile::load(real).find("new")->kind, SinkKind::speaker);
    EXPECT_EQ(DeviceSettingsFile::load(real).find("old")->kind, SinkKind::earphone);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary file left";
}

// The program's one range, both where a sensitivity is set and where a file
// gives one; the message names the range.
TEST_F(DeviceSettingsTest, SensitivitiesFrom40To160dBAreTaken) {
    const struct {
        double db;
        bool taken;
    } cases[] = {{39.9, false}, {40.0, true}, {45.0, true}, {155.0, true}, {160.0, true}, {160.1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        auto file = DeviceSettingsFile::load(dir_.file("none.toml"));
        if (c.taken) {
            EXPECT_NO_THROW(file.set_sink("usb", {std::nullopt, c.db, std::nullopt}));
        } else {
            EXPECT_THROW(file.set_sink("usb", {std::nullopt, c.db, std::nullopt}), SettingsError);
        }
        std::ofstream(path()) << "[sink.usb]\nsensitivity = " << c.db << "\n";
        try {
            EXPECT_EQ(DeviceSettingsFile::load(path()).find("usb")->sensitivity_db, c.db);
            EXPECT_TRUE(c.taken) << "accepted";
        } catch (const SettingsError& e) {
            EXPECT_FALSE(c.taken) << e.what();
            EXPECT_NE(std::string(e.what()).find("between 40 and 160"), std::string::npos) << e.what();
        }
    }
}

// The limit at the ear: 70 to 100 dBA where it is set and where a file
// gives it, and kept beside the other settings.
TEST_F(DeviceSettingsTest, LimitsFrom70To100DbaAreTaken) {
    const struct {
        double dba;
        bool taken;
    } cases[] = {{69.9, false}, {70.0, true}, {85.5, true}, {100.0, true}, {100.1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dba);
        auto file = DeviceSettingsFile::load(dir_.file("none.toml"));
        DeviceSettings s;
        s.limit_dba = c.dba;
        if (c.taken) {
            EXPECT_NO_THROW(file.set_sink("usb", s));
        } else {
            EXPECT_THROW(file.set_sink("usb", s), SettingsError);
        }
        std::ofstream(path()) << "[sink.usb]\nsensitivity = 105\nlimit = " << c.dba << "\n";
        try {
            const auto back = DeviceSettingsFile::load(path()).find("usb");
            EXPECT_EQ(back->limit_dba, c.dba);
            EXPECT_EQ(back->sensitivity_db, 105.0);
            EXPECT_TRUE(c.taken) << "accepted";
        } catch (const SettingsError& e) {
            EXPECT_FALSE(c.taken) << e.what();
            EXPECT_NE(std::string(e.what()).find("between 70 and 100"), std::string::npos) << e.what();
        }
    }
}

// A field taken away leaves the others, in the file as saved; a device left
// with nothing is gone; taking away what is not there changes nothing.
TEST_F(DeviceSettingsTest, UnsetTakesOneFieldAway) {
    auto file = DeviceSettingsFile::load(path());
    DeviceSettings all{SinkKind::earphone, 104.0, 90};
    all.limit_dba = 80.0;
    file.set_sink("usb", all);
    file.set_bluetooth("00:1B:66:A1:B2:C3", all);
    file.set_sink("other", {std::nullopt, std::nullopt, 50});

    file.unset_sink("usb", Setting::limit);
    file.unset_sink("usb", Setting::max_volume);
    file.unset_bluetooth("00_1b_66_a1_b2_c3", Setting::sensitivity);
    file.unset_sink("absent", Setting::limit);
    file.unset_sink("other", Setting::max_volume);
    EXPECT_THROW(file.unset_bluetooth("00:1B", Setting::limit), SettingsError);
    file.save();

    const auto back = DeviceSettingsFile::load(path());
    EXPECT_EQ(back.find("usb"), (DeviceSettings{SinkKind::earphone, 104.0, std::nullopt}));
    DeviceSettings bt{SinkKind::earphone, std::nullopt, 90};
    bt.limit_dba = 80.0;
    EXPECT_EQ(back.find("x", "00:1B:66:A1:B2:C3"), bt);
    EXPECT_EQ(back.sinks().count("other"), 0u) << "nothing left: the device goes";
    EXPECT_EQ(back.sinks().count("absent"), 0u);
}

// A link to a file not made yet: the save makes the file the link names, and
// the link stays.
TEST_F(DeviceSettingsTest, SaveThroughADanglingLinkMakesItsTarget) {
    std::filesystem::create_directories(dir_.file("conf"));
    std::filesystem::create_symlink("conf/devices.toml", path());
    auto file = DeviceSettingsFile::load(path());
    file.set_sink("usb", {SinkKind::bt_headset, std::nullopt, std::nullopt});
    file.save();
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    EXPECT_EQ(DeviceSettingsFile::load(dir_.file("conf/devices.toml")).find("usb")->kind, SinkKind::bt_headset);
}

TEST_F(DeviceSettingsTest, BadFilesAreRefusedWithTheirLine) {
    struct Case {
        const char* what;
        const char* text;
        int line;
        const char* says;
    };
    const std::array<Case, 11> cases = {{
        {"not TOML", "[sink.a]\nkind = \"ear\"\nsensitivity = \n", 3, ""},
        {"an unknown kind", "[sink.a]\nkind = \"earbud\"\n", 2, "kind must be"},
        {"sensitivity out of range", "[sink.a]\n\nsensitivity = 300\n", 3, "sensitivity"},
        {"sensitivity as text", "[sink.a]\nsensitivity = \"loud\"\n", 2, "sensitivity"},
        {"a fractional max-volume", "[sink.a]\nmax-volume = 80.5\n", 2, "max-volume"},
        {"a limit as text", "[sink.a]\n\nlimit = \"loud\"\n", 3, "limit must be"},
        {"an unknown setting", "[sink.a]\nkind = \"ear\"\nvolume = 3\n", 3, "unknown setting \"volume\""},
        {"an unknown table", "[sinks.a]\nkind = \"ear\"\n", 1, "unknown table \"sinks\""},
        {"protect as a word", "\nprotect = \"yes\"\n", 2, "protect must be true or false"},
        {"a bad address", "[bluetooth.\"00:1B:66\"]\nkind = \"bt\"\n", 1, "not a Bluetooth address"},
        {"an address twice", "[bluetooth.\"00:1b:66:a1:b2:c3\"]\nkind = \"bt\"\n[bluetooth.\"00:1B:66:A1:B2:C3\"]\nkind = \"ear\"\n", 3,
         "appears twice"},
    }};
    for (const Case& c : cases) {
        std::ofstream(path()) << c.text;
        try {
            DeviceSettingsFile::load(path());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const SettingsError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(path() + ":" + std::to_string(c.line) + ": ", 0), 0u) << c.what << ": " << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        }
        EXPECT_EQ(read(path()), c.text) << c.what << ": a refused file is left as it was";
    }
}

}  // namespace
}  // namespace ovra::dose
