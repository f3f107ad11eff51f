// Whether two paths name one file when neither is there yet: the same place
// once the symlinks on the way (directories and a dangling link) are
// followed; and a symlinked directory's file is the file itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ovra_files/paths.h"

namespace {

namespace fs = std::filesystem;

TEST(FilePaths, NewFilesAreOneWhereverTheirLinksLead) {
    const fs::path dir = fs::temp_directory_path() / ("file_paths_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    fs::create_directory_symlink("real", dir / "linked");
    fs::create_symlink("real/new.bin", dir / "dangling");
    std::ofstream(dir / "real" / "old.bin") << "x";
    const auto at = [&](const char* name) { return (dir / name).string(); };
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"real/new.bin", "linked/new.bin", true},   // through a linked directory, not there yet
        {"dangling", "real/new.bin", true},         // a dangling link and the file it would make
        {"dangling", "linked/new.bin", true},
        {"real/old.bin", "linked/old.bin", true},   // there: one inode
        {"real/new.bin", "real/other.bin", false},
        {"real/old.bin", "real/new.bin", false},
        {"real/../real/new.bin", "real/new.bin", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovra::files::same_file(at(c.a), at(c.b)), c.same) << c.a << " ~ " << c.b;
    }
    EXPECT_EQ(ovra::files::final_target(at("dangling")), at("real/new.bin"));
    EXPECT_EQ(ovra::files::final_target(at("real/old.bin")), at("real/old.bin")) << "no link: the path as it is";
    EXPECT_EQ(ovra::files::directory_of("day.bin"), ".");
    EXPECT_EQ(ovra::files::directory_of("/day.bin"), "/");
    EXPECT_EQ(ovra::files::directory_of("a/b/day.bin"), "a/b");
    fs::remove_all(dir);
}

// A damaged file is set aside under a name of its own: PATH.damaged-<UTC
// time>, then -2, -3, ... while that name (or it with its companion, a
// database's -wal) is taken, so an earlier one is never overwritten.
TEST(FilePaths, ADamagedFileGetsANameOfItsOwn) {
    const fs::path dir = fs::temp_directory_path() / ("set_aside_test." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = (dir / "dose.sqlite").string();
    const std::string first = ovra::files::set_aside_name(file, "-wal");
    const std::string stamp = first.substr(file.size());
    ASSERT_EQ(stamp.size(), std::string(".damaged-20261231T210317Z").size()) << first;
    EXPECT_EQ(stamp.rfind(".damaged-", 0), 0u) << first;
    EXPECT_EQ(stamp.back(), 'Z');
    EXPECT_EQ(stamp[17], 'T');
    // Taken, or its companion taken (within the same second, say): the next number.
    std::ofstream(first) << "x";
    std::string next = ovra::files::set_aside_name(file, "-wal");
    if (next.substr(0, first.size()) == first) {
        EXPECT_EQ(next, first + "-2");
        std::ofstream(next + "-wal") << "x";
        EXPECT_EQ(ovra::files::set_aside_name(file, "-wal"), first + "-3");
        EXPECT_EQ(ovra::files::set_aside_name(file), first + "-2") << "without a companion, its log is no matter";
    } else {
        EXPECT_NE(next, first) << "a second later, a new stamp";
    }
    fs::remove_all(dir);
}

}  // namespace
