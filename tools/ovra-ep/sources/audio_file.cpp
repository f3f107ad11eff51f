#include "sources/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "ovra_ep_internal.h"
#include "ovra_files/fd.h"

namespace ovra::tool {

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    int fd = -1;  // the program's descriptor that libsndfile reads, if any; closed after it
    ~Handle() {
        if (file != nullptr) sf_close(file);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

std::string system_reason() { return std::strerror(errno); }

// Input that cannot seek (a pipe, a FIFO, a terminal) is copied to an unnamed
// temporary file and decoded from there as a regular file: FLAC, AIFF and
// other formats seek in what they read, and every format's length is known.
// A file rather than memory (memfd, or libsndfile's virtual I/O over a
// buffer), so memory stays flat however long the input: one 64 KiB buffer.
// The file lives in $TMPDIR (/tmp by default), has no name (O_TMPFILE; where
// the file system has no such files, a name removed at once) and is gone when
// it is closed, whatever ends the program. Returns it at its start.
int spool(int from, const std::string& shown) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/ovra-ep-input-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    const auto cannot_keep = [&] {
        const std::string reason = system_reason();
        if (fd >= 0) ::close(fd);
        return InputError(shown + ": cannot be kept in a temporary file in " + dir + " (" + reason + ")");
    };
    if (fd < 0) throw cannot_keep();
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::string reason = system_reason();
            ::close(fd);
            throw InputError(shown + ": cannot be read (" + reason + ")");
        }
        if (!files::write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) throw cannot_keep();
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) throw cannot_keep();
    return fd;
}

// libsndfile's refusal of a file the program has opened, in the program's
// words. libsndfile's own texts for codes 7 and 8 say the file does not exist
// or cannot be read; it gives them when the decoder it chose (for a name
// ending in .mp3, by the name alone) finds no audio in the data.
struct Refusal {
    int code;
    const char* words;
};
constexpr std::array kRefusals{
    Refusal{SF_ERR_UNRECOGNISED_FORMAT, "unknown format"},
    Refusal{7, "no audio stream found in it"},  // "File does not exist or is not a regular file (possibly a pipe?)."
    Refusal{8, "no audio stream found in it"},  // "File exists but no data could be read."
};

// Anything else is libsndfile's word on the data ("Error in WAV file. No
// 'data' chunk marker"), or on the system when reading failed.
std::string refusal(int code) {
    for (const Refusal& r : kRefusals) {
        if (r.code == code) return r.words;
    }
    std::string text = sf_strerror(nullptr);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// Opens `path` ("-": standard input) for decoding; `owned` gets the
// descriptor the decoder reads from when it is the program's to close.
SNDFILE* open_decoder(const std::string& path, const std::string& shown, SF_INFO& info, int& owned) {
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw InputError(shown + ": cannot be read (" + system_reason() + ")");
        owned = fd;
        struct stat st{};
        if (::fstat(fd, &st) != 0) throw InputError(shown + ": cannot be read (" + system_reason() + ")");
        if (S_ISDIR(st.st_mode)) throw InputError(shown + ": is a directory, not an audio file");
        if (S_ISREG(st.st_mode)) {
            // libsndfile opens a regular file by its name, which it also reads
            // for a hint (a name ending in .mp3 is tried as MPEG audio).
            ::close(owned);
            owned = -1;
            return sf_open(path.c_str(), SFM_READ, &info);
        }
    }
    if (::lseek(fd, 0, SEEK_CUR) < 0) {
        const int spooled = spool(fd, shown);
        if (owned >= 0) ::close(owned);
        owned = fd = spooled;
    }
    return sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
}

// libsndfile reads a cut-off file as far as it goes and notes each size in
// its header that the file does not hold: "data : N (should be M)". A writer
// that cannot seek back puts a size of its own where the length is not known
// yet (sox: 0x7F000000 and the chunk's header bytes; others: all ones, in 32
// or 31 bits), which is no promise of more.
struct SizeRange {
    std::uint64_t low, high;
};
constexpr std::array kUnknownSizes{
    SizeRange{0x7F000000, 0x7F0000FF},
    SizeRange{0x7FFFFF00, 0x7FFFFFFF},
    SizeRange{0xFFFFFF00, 0xFFFFFFFF},
};

bool header_promises_more(const char* log) {
    static constexpr const char kNoted[] = " (should be";
    for (const char* at = std::strstr(log, kNoted); at != nullptr; at = std::strstr(at + 1, kNoted)) {
        const char* digits = at;
        while (digits > log && std::isdigit(static_cast<unsigned char>(digits[-1])) != 0) --digits;
        if (digits == at) return true;  // no size to judge: libsndfile's word
        const std::uint64_t size = std::strtoull(digits, nullptr, 10);
        if (std::none_of(kUnknownSizes.begin(), kUnknownSizes.end(),
                         [&](const SizeRange& r) { return size >= r.low && size <= r.high; })) {
            return true;
        }
    }
    return false;
}

// Whether the length libsndfile gives is a header's, which the data must
// reach. An MP3's is counted from its frames (mpeg_decoder_setup.cpp) or, where
// they cannot be counted, estimated: an MP3 is never taken as cut off.
bool length_is_promised(int format) { return (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG; }

}  // namespace

AudioFile::AudioFile(const std::string& path, int32_t device, int32_t volume)
    : path_(path), handle_(std::make_unique<Handle>()), device_(device), volume_(volume) {
    const std::string shown = path == "-" ? "standard input" : path;
    SF_INFO info{};
    handle_->file = open_decoder(path, shown, info, handle_->fd);
    if (handle_->file == nullptr) {
        throw InputError(shown + ": not an audio file libsndfile can decode (" + refusal(sf_error(nullptr)) + ")");
    }
    if (info.channels < 1 || info.channels > 2) {
        throw InputError(shown + ": has " + std::to_string(info.channels) +
                         " channels; the meter takes mono or stereo");
    }
    if (!host::is_supported_rate(info.samplerate)) {
        std::string list;
        for (int32_t r : meter::SampleRateTable) list += (list.empty() ? "" : ", ") + std::to_string(r);
        throw InputError(shown + ": sample rate " + std::to_string(info.samplerate) +
                         " Hz is not one the meter supports (" + list + ")");
    }
    // Floating-point data as it is, +-1.0 full scale; integer data scaled by
    // its own full scale, so 16-bit samples come back exactly.
    sf_command(handle_->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    char log[4096] = {};
    sf_command(handle_->file, SFC_GET_LOG_INFO, log, sizeof log);
    truncated_ = header_promises_more(log);
    rate_ = info.samplerate;
    channels_ = info.channels;
    pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    frames_ = info.frames == SF_COUNT_MAX ? 0 : info.frames;
    length_promised_ = length_is_promised(info.format);
    seekable_ = info.seekable != 0;
}

AudioFile::~AudioFile() = default;

std::optional<double> AudioFile::duration() const {
    if (frames_ <= 0) return std::nullopt;
    return static_cast<double>(std::max<int64_t>(frames_ - consumed_, 0)) / rate_;
}

int64_t AudioFile::decode(int16_t* out, int64_t frames) {
    if (pcm16_) {  // the samples themselves: the float path would give them back exactly
        if (channels_ == 2) return std::max<sf_count_t>(sf_readf_short(handle_->file, out, frames), 0);
        shorts_.resize(static_cast<std::size_t>(frames));
        const sf_count_t got = std::max<sf_count_t>(sf_readf_short(handle_->file, shorts_.data(), frames), 0);
        for (sf_count_t i = 0; i < got; ++i) out[2 * i] = out[2 * i + 1] = shorts_[static_cast<std::size_t>(i)];
        return got;
    }
    floats_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
    const sf_count_t got = std::max<sf_count_t>(sf_readf_float(handle_->file, floats_.data(), frames), 0);
    for (sf_count_t i = 0; i < got; ++i) {
        const float left = floats_[static_cast<std::size_t>(i * channels_)];
        const float right = channels_ == 2 ? floats_[static_cast<std::size_t>(i * 2 + 1)] : left;
        out[2 * i] = to_pcm16(left);
        out[2 * i + 1] = to_pcm16(right);
    }
    return got;
}

std::optional<Block> AudioFile::next(int32_t max_frames) {
    if (!ahead_) ahead_ = std::make_unique<ReadAhead>([this](int16_t* out, int64_t n) { return decode(out, n); });
    const auto pcm = ahead_->next(max_frames);
    if (pcm.empty()) {
        // The stream ended before its header said.
        if (length_promised_ && frames_ > 0 && consumed_ < frames_) truncated_ = true;
        return std::nullopt;
    }
    consumed_ += static_cast<int64_t>(pcm.size() / 2);
    return Block{pcm, rate_, device_, volume_};
}

void AudioFile::rewind() {
    ahead_.reset();  // the reader stops before the file moves
    if (!seekable_ || sf_seek(handle_->file, 0, SEEK_SET) < 0) {
        throw InputError(path_ + ": cannot seek back to its start to play it again");
    }
    consumed_ = 0;
}

}  // namespace ovra::tool
