// The day's lock and the requests to its keeper, in one process: two opens of
// a file conflict under flock as two processes do, so a test can take a day
// twice, and play both sides of a request.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "day/day_lock.h"
#include "day/day_request.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovra::tool::DayChange;
using ovra::tool::DayKeeper;
using ovra::tool::DayLock;
using ovra::tool::DayRequest;

std::string contents(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DayLockTest : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ovra-ep-lock-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(DayLockTest, OneKeeperAtATimeAndTheSideFileGoesWithIt) {
    auto first = DayLock::take(at("day.bin"), "listen");
    ASSERT_TRUE(std::holds_alternative<DayLock>(first));
    EXPECT_EQ(contents(at("day.bin.lock")), std::to_string(::getpid()) + " listen\n");

    const auto second = DayLock::take(at("day.bin"), "meter");
    ASSERT_TRUE(std::holds_alternative<DayKeeper>(second));
    EXPECT_EQ(std::get<DayKeeper>(second).pid, ::getpid());
    EXPECT_EQ(std::get<DayKeeper>(second).role, "listen");

    first = DayKeeper{};  // the lock released
    EXPECT_FALSE(fs::exists(at("day.bin.lock")));
    const auto third = DayLock::take(at("day.bin"), "meter");
    ASSERT_TRUE(std::holds_alternative<DayLock>(third));
    EXPECT_EQ(std::get<DayLock>(third).target(), at("day.bin"));
}

// However the history is named, the lock is its real target's, so that two
// names of one day never give two writers.
TEST_F(DayLockTest, TheLockIsTheRealTargets) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it points to
        std::string path, target;
    } cases[] = {
        {"plain file", {}, "day.bin", "day.bin"},
        {"symlink", {{"link.bin", "day.bin"}}, "link.bin", "day.bin"},
        {"dangling symlink", {{"link.bin", "missing.bin"}}, "link.bin", "missing.bin"},
        {"chain, relative in a directory", {{"a.bin", "sub/b.bin"}, {"sub/b.bin", "day.bin"}}, "a.bin", "sub/day.bin"},
        {"absolute", {{"link.bin", "ABS/sub/day.bin"}}, "link.bin", "sub/day.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(at("day.bin")) << "x";
        std::ofstream(at("sub/day.bin")) << "x";
        for (const auto& [link, to] : c.links) {
            const std::string dest = to.rfind("ABS/", 0) == 0 ? at(to.substr(4)) : to;
            fs::create_symlink(dest, at(link));
        }
        auto taken = DayLock::take(at(c.path), "listen");
        ASSERT_TRUE(std::holds_alternative<DayLock>(taken));
        EXPECT_EQ(fs::path(std::get<DayLock>(taken).target()).lexically_normal(), fs::path(at(c.target)));
        EXPECT_TRUE(fs::exists(at(c.target + ".lock")));
        const auto by_target = DayLock::take(at(c.target), "meter");
        EXPECT_TRUE(std::holds_alternative<DayKeeper>(by_target)) << "the target taken a second time";
        taken = DayKeeper{};
        EXPECT_FALSE(fs::exists(at(c.target + ".lock")));
        for (const auto& [link, to] : c.links) fs::remove(at(link));
    }
}

TEST_F(DayLockTest, ALockFileThatNobodyHoldsIsTaken) {
    // Left by a keeper killed with SIGKILL: its name, no lock.
    std::ofstream(at("day.bin.lock")) << "999999 listen\n";
    const auto taken = DayLock::take(at("day.bin"), "meter");
    ASSERT_TRUE(std::holds_alternative<DayLock>(taken));
    EXPECT_EQ(contents(at("day.bin.lock")), std::to_string(::getpid()) + " meter\n");
}

TEST_F(DayLockTest, AKeeperThatHasNotWrittenItsNameIsStillAKeeper) {
    const int fd = ::open(at("day.bin.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto taken = DayLock::take(at("day.bin"), "meter");
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<DayKeeper>(taken));
    EXPECT_EQ(std::get<DayKeeper>(taken).pid, 0);
}

TEST_F(DayLockTest, ADirectoryThatCannotHoldTheLockIsSaid) {
    try {
        DayLock::take(at("nowhere/day.bin"), "meter");
        FAIL() << "a lock in a missing directory";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere/day.bin.lock cannot be made"), std::string::npos) << e.what();
    }
}

class DayRequestTest : public DayLockTest {
public:
    std::string target() const { return at("day.bin"); }
    std::string request_file() const { return at("day.bin.request"); }
    static auto soon() { return std::chrono::steady_clock::now() + 2s; }
};

TEST_F(DayRequestTest, TheKeeperCarriesItOutAndAnswers) {
    std::thread keeper([&] {
        const auto end = soon();
        while (std::chrono::steady_clock::now() < end) {
            if (auto r = ovra::tool::next_request(target())) {
                EXPECT_EQ(r->change(), DayChange::reset);
                EXPECT_EQ(r->sender(), ::getpid());
                r->answer("a fresh day from 10:00");
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no request came";
    });
    {
        auto request = DayRequest::leave(target(), DayChange::reset, soon());
        ASSERT_TRUE(request);
        std::optional<std::string> answer;
        for (const auto end = soon(); !answer && std::chrono::steady_clock::now() < end;) {
            answer = request->answer();
            std::this_thread::sleep_for(10ms);
        }
        keeper.join();
        EXPECT_EQ(answer, "a fresh day from 10:00");
    }
    EXPECT_FALSE(fs::exists(request_file()));
}

// Taking a request back and carrying it out exclude each other: whichever
// comes first decides, and the other side sees it.
TEST_F(DayRequestTest, ARequestIsTakenBackOrCarriedOutNeverBoth) {
    {
        auto request = DayRequest::leave(target(), DayChange::pause, soon());
        ASSERT_TRUE(request);
        EXPECT_EQ(request->withdraw(), DayRequest::Withdrawal::withdrawn);
        EXPECT_FALSE(fs::exists(request_file()));
        EXPECT_FALSE(ovra::tool::next_request(target()));
    }
    {
        auto request = DayRequest::leave(target(), DayChange::pause, soon());
        ASSERT_TRUE(request);
        auto received = ovra::tool::next_request(target());
        ASSERT_TRUE(received);
        EXPECT_EQ(request->withdraw(), DayRequest::Withdrawal::busy);  // being carried out
        received->answer("updates paused");
        EXPECT_EQ(request->withdraw(), DayRequest::Withdrawal::answered);
        EXPECT_EQ(request->answer(), "updates paused");
        EXPECT_FALSE(ovra::tool::next_request(target())) << "an answered request carried out again";
    }
    EXPECT_FALSE(fs::exists(request_file()));
}

TEST_F(DayRequestTest, OneRequestAtATime) {
    auto first = DayRequest::leave(target(), DayChange::pause, soon());
    ASSERT_TRUE(first);
    EXPECT_FALSE(DayRequest::leave(target(), DayChange::resume, std::chrono::steady_clock::now() + 100ms));
    auto received = ovra::tool::next_request(target());
    ASSERT_TRUE(received);
    EXPECT_EQ(received->change(), DayChange::pause);
}

TEST_F(DayRequestTest, ARequestWhoseSenderHasGoneIsDropped) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto request = DayRequest::leave(target(), DayChange::reset, soon());
        ::_exit(request ? 0 : 1);  // no destructor runs: the request stays
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(request_file()));
    EXPECT_FALSE(ovra::tool::next_request(target()));
    EXPECT_FALSE(fs::exists(request_file()));
}

}  // namespace
