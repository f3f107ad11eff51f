// The seven days of the standard's dose, kept in SQLite: one row for every
// minute that had sound (its start, the seconds of sound in it, their energy,
// the loudest second, the device) and beside it each application's share of
// that minute, updated in place as each second closes, so
// a killed listener loses at most the second it was in; and the library's day
// of the last 24 hours shared by application, a minute a row. A write that fails
// (no space, a read-only file system, an I/O error) keeps the seconds in
// memory, a day's worth at most, and is tried again. One listener owns a
// database at a time; readers (status) can read it meanwhile, to the second.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovra_dose/warnings.h"

struct sqlite3;

namespace ovra::dose {

// A database that cannot be opened, read or written: the message names the file.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is not a database SQLite can read, or its pages are damaged.
class StoreDamaged : public StoreError {
public:
    using StoreError::StoreError;
};

// Another listener owns the database.
class StoreBusy : public StoreError {
public:
    StoreBusy(const std::string& message, long owner_pid) : StoreError(message), owner_pid_(owner_pid) {}
    long owner_pid() const { return owner_pid_; }  // 0 when it could not be read

private:
    long owner_pid_;
};

struct MinuteRow {
    int64_t start = 0;  // Unix time of the minute's first second, a multiple of 60
    std::string device;
    int32_t seconds = 0;  // seconds of sound in it, 1..60
    double energy_pa2s = 0;
    double loudest_dba = 0;
};

// One application's part of a second (a weight: a second's parts are scaled
// to add up to its energy), or of a stretch of minutes (its energy).
struct AppEnergy {
    std::string app;
    double energy_pa2s = 0;
    bool operator==(const AppEnergy&) const = default;
};

// The application name kept for a second that no stream's audio explains.
inline constexpr std::string_view kUnknownApp = "unknown";

// `energy` shared among `weights` in proportion (one entry an application,
// names that come more than once taken together, an empty name as
// kUnknownApp); all of it kUnknownApp's when no weight is above zero. A
// weight under kLeastShare of them all (a stream's filter ringing out in
// near silence) takes no part. The parts add up to `energy`.
inline constexpr double kLeastShare = 1e-12;
std::vector<AppEnergy> share(double energy, std::span<const AppEnergy> weights);

// One application's part of the library's day: the library's per-second
// scores that it gave, summed.
struct AppScore {
    std::string app;
    double score = 0;
    bool operator==(const AppScore&) const = default;
};

// One application's share of one minute on one device.
struct AppMinuteRow {
    int64_t start = 0;
    std::string device;
    std::string app;
    double energy_pa2s = 0;
};

// The listener's side: the one process that adds seconds.
class DoseStore {
public:
    struct Options {
        // How long to wait for another listener to let go of the database
        // before StoreBusy; zero refuses at once.
        std::chrono::milliseconds wait{0};
        // A damaged file (or another program's database) is moved aside as
        // PATH.damaged-<UTC time> and a new database started in its place,
        // rather than refused with StoreDamaged.
        bool set_aside_damaged = false;
    };

    // How the writes stand: the failure of the last attempt (none once one
    // succeeds), the seconds counted but not written yet, and those dropped
    // because more than kMaxUnwrittenSeconds waited.
    struct WriteState {
        std::optional<std::string> failure;
        int64_t unwritten_seconds = 0;
        int64_t dropped_seconds = 0;
    };
    static constexpr int64_t kMaxUnwrittenSeconds = 86400;

    // Opens or creates `path` and takes it for this process. Throws StoreBusy
    // when another listener holds it (after `wait`), StoreDamaged when it is
    // damaged (unless set aside), StoreError when it is not a dose database
    // of this version or cannot be opened or first written.
    DoseStore(const std::string& path, const Options& options);
    ~DoseStore();  // writes what is unwritten; errors there are dropped
    DoseStore(const DoseStore&) = delete;
    DoseStore& operator=(const DoseStore&) = delete;

    // One second of sound at wall-clock time `wall` (Unix seconds) on
    // `device`. The store's own clock counts it at max(wall, the last second
    // counted + 1): a wall clock set back goes on from where the store was
    // (nothing doubled) until it catches up, and one that jumps forward closes
    // the minute that was open (nothing dropped). A second that does not count
    // (no energy) adds nothing. The second is written at once, with whatever
    // earlier seconds a failed write left unwritten; a failure is kept in
    // write_state(), never thrown. `apps` shares the second among
    // applications in proportion to their weights (one name may come more
    // than once); with none, or none above zero, it is kUnknownApp's.
    void add_second(int64_t wall, std::string_view device, double energy_pa2s, double dba,
                    std::span<const AppEnergy> apps = {});

    // One second of the library's day at `wall` (Unix seconds, on the store's
    // clock as add_second counts it, which this does not move): the library's
    // per-second `score`, shared among `apps` by their weights as add_second
    // shares energy. Nothing for a score that is not above zero. Written with
    // the next write (at the latest the next tick), kept as the seconds are
    // when that fails.
    void add_day_second(int64_t wall, double score, std::span<const AppEnergy> apps = {});
    // The library's day was started over (a fresh day, a reset): the shares
    // of the day before go, from the database too, with the next write.
    void start_day_over();

    // The wall clock now, also while nothing plays: tries again to write
    // what a failed write left.
    void tick(int64_t wall);

    // Tries to write everything unwritten now (before the program exits).
    void flush();

    const WriteState& write_state() const { return write_; }
    // Where a damaged database was moved to when it was opened, if it was.
    const std::optional<std::string>& set_aside() const { return set_aside_; }

    // The energy of the seven days up to `wall` on the store's clock (what is
    // unwritten included): every minute that started less than 604800 s
    // before. A minute leaves it when it is exactly seven days old.
    double week_energy_pa2s(int64_t wall) const;
    // The same as a share of the allowance, 1.0 = 100 %.
    double week_dose(int64_t wall) const;
    // The same seven days by application (what is unwritten included), the
    // largest first.
    std::vector<AppEnergy> week_apps(int64_t wall) const;

    // The last second counted, on the store's clock; none in a new database.
    std::optional<int64_t> last_second() const { return last_; }

    // What the warnings keep across runs (kept in memory, written with the seconds).
    int32_t warned_step() const;
    void set_warned_step(int32_t step);
    std::optional<LoudNotice> loud_notice(std::string_view device) const;
    void set_loud_notice(std::string_view device, const LoudNotice& notice);

    const std::string& path() const { return path_; }

private:
    // Seconds of one minute on one device not written yet, added to its row.
    struct Unwritten {
        int64_t start;
        std::string device;
        int32_t seconds;
        double energy;
        double loudest;
        std::vector<AppEnergy> apps;  // the energy's shares, one entry an application
    };
    struct Kept {
        int64_t start;
        double energy;
    };
    // A minute of the library's day not written yet: its scores' shares.
    struct DayUnwritten {
        int64_t start;
        std::vector<AppEnergy> apps;  // each application's scores, summed
    };
    int64_t now(int64_t wall) const;
    void open();
    void write();
    void load();

    std::string path_;
    class Owner;
    std::unique_ptr<Owner> owner_;
    sqlite3* db_ = nullptr;
    std::optional<int64_t> last_;
    std::deque<Unwritten> unwritten_;
    std::deque<Kept> week_;  // the minutes of the last seven days, by start
    std::deque<DayUnwritten> day_unwritten_;
    bool day_started_over_ = false;  // the day's shares in the database are to go
    int32_t warned_step_ = 0;
    std::vector<std::pair<std::string, LoudNotice>> loud_warnings_;
    bool state_unwritten_ = false;
    WriteState write_;
    std::optional<std::string> set_aside_;
};

// Status's side: reads what a listener wrote, while it runs or not.
class DoseReader {
public:
    // Throws StoreError when `path` does not exist or is not a dose database,
    // StoreDamaged when SQLite finds it damaged. A database with no tables yet
    // (a listener has just made it) reads as one with no seconds.
    explicit DoseReader(const std::string& path);
    ~DoseReader();
    DoseReader(const DoseReader&) = delete;
    DoseReader& operator=(const DoseReader&) = delete;

    // The minutes that started in [from, to), by start.
    std::vector<MinuteRow> minutes(int64_t from, int64_t to) const;
    // Their shares by application, by start, device and application. A
    // database from before the shares were kept has each minute whole as
    // kUnknownApp's.
    std::vector<AppMinuteRow> app_minutes(int64_t from, int64_t to) const;
    // The library's day by application: each one's scores in the minutes
    // that started in [from, to), the largest first. Since the day last
    // started over only; none in a database from before they were kept.
    std::vector<AppScore> day_apps(int64_t from, int64_t to) const;
    // The seven days up to `now`, as DoseStore::week_energy_pa2s counts them
    // (to the last second the listener wrote).
    double week_energy_pa2s(int64_t now) const;
    std::optional<int64_t> last_second() const;

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    int version_ = 0;
};

}  // namespace ovra::dose
