// The fixture of the end-to-end tests: each test in a directory of its own,
// the built ovra-ep run there as a user runs it, audio files written with
// libsndfile.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ovra_ep.h"

namespace fs = std::filesystem;

namespace tool_test {

struct Result {
    int code;
    std::string out;
    std::string err;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The text of an SVG as plplot writes it: each character a hexadecimal reference.
inline std::string svg_text(const std::string& svg) {
    std::string text;
    static const std::regex ref("&#x([0-9a-fA-F]+);");
    for (std::sregex_iterator it(svg.begin(), svg.end(), ref), end; it != end; ++it) {
        text += static_cast<char>(std::stoi((*it)[1].str(), nullptr, 16));
    }
    return text;
}

// A PNG's width and height from its header; none when it is no PNG.
inline std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& png) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {};
    const auto be32 = [&](std::size_t at) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(png[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

class ToolTest : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ovra-ep-tool-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path at(const std::string& name) const { return dir_ / name; }

    // Runs ovra-ep with `args`, its working directory the test's own, its
    // standard input `input` (or nothing).
    Result run(const std::vector<std::string>& args, const fs::path& input = "/dev/null") const {
        const fs::path out = at(".stdout"), err = at(".stderr");
        const pid_t pid = start(args, out, err, input);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out), read_file(err)};
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    pid_t start(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                const fs::path& input = "/dev/null") const {
        // The environment, with the program's zone the test's.
        std::vector<std::string> env_copy;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "TZ=", 3) != 0) env_copy.emplace_back(*e);
        }
        env_copy.push_back("TZ=" + zone);
        std::vector<char*> envp;
        for (auto& e : env_copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            const int i = ::open(input.c_str(), O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(i, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            std::string program = OVRA_EP_TOOL;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    // The names in the test directory, so a test can say nothing else appeared.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    // The local zone the program runs in (its TZ): UTC unless a test says
    // otherwise, so what a test expects does not depend on the machine's.
    std::string zone = "UTC";
};

// The file's inode: a file renamed over it is a new one.
inline ino_t inode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The EP_History saved in a file.
inline EP_History read_history(const fs::path& p) {
    const std::string bytes = read_file(p);
    EP_History h{};
    if (bytes.size() == sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// Writes the interleaved 16-bit samples `data` as a file of `format` at
// `rate` with `channels` channels.
inline void write_samples(const fs::path& path, int format, int rate, int channels, const std::vector<short>& data) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(data.size() / static_cast<std::size_t>(channels));
    ASSERT_EQ(sf_writef_short(f, data.data(), frames), frames);
    sf_close(f);
}

// Writes `seconds` of a tone of `hz` (a whole number of cycles a second; 1 kHz
// unless said) of peak amplitude `peak` (1.0 = full scale).
inline void write_tone(const fs::path& path, int format, int rate, int channels, double peak, double seconds,
                       double hz = 1000.0) {
    const auto frames = static_cast<int>(std::lround(rate * seconds));
    std::vector<short> data;
    data.reserve(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        const double x = peak * 32767.0 * std::sin(2.0 * M_PI * hz * (i % rate) / rate);
        for (int c = 0; c < channels; ++c) data.push_back(static_cast<short>(std::lround(x)));
    }
    write_samples(path, format, rate, channels, data);
}

}  // namespace tool_test
