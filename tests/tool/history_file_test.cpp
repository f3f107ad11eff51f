// Saving a day through a symlink writes the file it leads to, also one that
// does not exist yet: the link stays a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "day/history_file.h"

namespace {

namespace fs = std::filesystem;

TEST(HistoryFile, ASaveThroughALinkWritesItsTarget) {
    const fs::path dir = fs::temp_directory_path() / ("history_file_test." + std::to_string(::getpid()));
    fs::create_directories(dir);
    EP_History day{};
    day.energy_score = 12345;
    for (const char* target : {"later.bin", "there.bin"}) {
        if (std::string(target) == "there.bin") std::ofstream(dir / target) << "old";
        const fs::path link = dir / (std::string("link-to-") + target);
        fs::create_symlink(target, link);
        ovra::tool::save_history(link.string(), day);
        EXPECT_TRUE(fs::is_symlink(link)) << target;
        std::ifstream in(dir / target, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), sizeof day) << target;
        EXPECT_EQ(std::memcmp(bytes.data(), &day, sizeof day), 0) << target;
    }
    fs::remove_all(dir);
}

}  // namespace
