// One listener per dose database, between real processes: a second one is
// refused with a message naming the owner, or waits for it; what both added
// is there once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "ovra_dose/dose_store.h"
#include "support/temp_dir.h"

namespace ovra::dose {
namespace {

constexpr int64_t kT0 = 1'800'000'000 - 1'800'000'000 % 60;
constexpr double kE = 0.04;

// A listener in a process of its own: opens the database, adds a minute,
// says so through a pipe, holds the database until told to go on (or for
// `hold` if no word comes), then closes it and exits 0.
class OtherListener {
public:
    OtherListener(const std::string& db, std::chrono::milliseconds hold) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            int code = 0;
            try {
                DoseStore s(db, {});
                for (int i = 0; i < 60; ++i) s.add_second(kT0 + i, "usb", kE, 80.0);
                s.flush();
                const char ready = 1;
                if (::write(up[1], &ready, 1) != 1) code = 3;
                // Wait for a word or the end of `hold`.
                fd_set in;
                FD_ZERO(&in);
                FD_SET(down[0], &in);
                timeval tv{static_cast<time_t>(hold.count() / 1000), static_cast<suseconds_t>(hold.count() % 1000 * 1000)};
                ::select(down[0] + 1, &in, nullptr, nullptr, &tv);
            } catch (...) {
                code = 4;
            }
            ::_exit(code);
        }
        ::close(up[1]);
        ::close(down[0]);
        down_ = down[1];
        char ready = 0;
        if (::read(up[0], &ready, 1) != 1) throw std::runtime_error("the other listener did not start");
        ::close(up[0]);
    }
    ~OtherListener() {
        if (down_ >= 0) release();
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }
    void release() {
        const char go = 1;
        if (::write(down_, &go, 1) != 1) ADD_FAILURE() << "cannot tell the other listener to go";
        ::close(down_);
        down_ = -1;
    }
    // Waits for it to end by itself.
    int wait_exit() {
        if (down_ >= 0) ::close(down_);  // no word: it may be gone, and a write would raise SIGPIPE
        down_ = -1;
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int down_ = -1;
};

TEST(StoreOwner, SecondListenerIsRefusedNamingTheOwner) {
    test::TempDir dir;
    const std::string db = dir.file("dose.sqlite");
    OtherListener other(db, std::chrono::seconds(30));
    try {
        DoseStore s(db, {});
        FAIL() << "a second listener opened the database";
    } catch (const StoreBusy& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.owner_pid(), other.pid());
        EXPECT_NE(message.find(db), std::string::npos) << message;
        EXPECT_NE(message.find("another listener (pid " + std::to_string(other.pid()) + ")"), std::string::npos) << message;
    }
    // A reader is no listener: it reads beside the owner.
    EXPECT_NEAR(DoseReader(db).week_energy_pa2s(kT0 + 60), 60 * kE, 1e-12);
    other.release();
    EXPECT_EQ(other.wait_exit(), 0);
}

TEST(StoreOwner, SecondListenerWaitsAndNothingIsLostOrCountedTwice) {
    test::TempDir dir;
    const std::string db = dir.file("dose.sqlite");
    OtherListener other(db, std::chrono::milliseconds(300));  // lets go by itself
    const auto start = std::chrono::steady_clock::now();
    DoseStore s(db, {std::chrono::seconds(20)});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "it waited for the owner";
    EXPECT_EQ(other.wait_exit(), 0);
    EXPECT_EQ(s.last_second(), kT0 + 59);
    for (int i = 0; i < 60; ++i) s.add_second(kT0 + i, "usb", kE, 80.0);  // the same wall seconds: after the other's
    s.flush();
    const auto rows = DoseReader(db).minutes(kT0, kT0 + 3600);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].seconds, 60);
    EXPECT_EQ(rows[1].start, kT0 + 60);
    EXPECT_EQ(rows[1].seconds, 60);
    EXPECT_NEAR(s.week_energy_pa2s(kT0 + 120), 120 * kE, 1e-12);
}

// The owner's side file: gone once the owner closes the database, and one
// left by an owner that was killed (its pid, no lock) is taken over.
TEST(StoreOwner, TheOwnerFileGoesWithItsOwnerAndAStaleOneIsTaken) {
    test::TempDir dir;
    const std::string db = dir.file("dose.sqlite");
    const std::string owner = db + "-owner";
    {
        DoseStore s(db, {});
        EXPECT_EQ(::access(owner.c_str(), F_OK), 0) << "held while open";
    }
    EXPECT_NE(::access(owner.c_str(), F_OK), 0) << "removed on close";
    {
        std::FILE* f = std::fopen(owner.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("999999\n", f);
        std::fclose(f);
    }
    EXPECT_NO_THROW(DoseStore(db, {})) << "a killed owner's file holds no lock";
}

}  // namespace
}  // namespace ovra::dose
