// Audio frames from a numpy array as the meters take them: (N, 2) stereo or
// (N,) / (N, 1) mono, int16 as it is and float converted as the program
// converts a file, handed out as interleaved 16-bit stereo a stretch at a time.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

namespace ovra::python {

class Frames {
public:
    // Checks the array's shape and dtype (ValueError / TypeError naming
    // `samples` and what is wrong) and keeps a C-contiguous copy or view of
    // it. Needs the GIL.
    explicit Frames(const pybind11::array& samples);

    std::size_t size() const { return frames_; }

    // Frames [start, start + n) (within size()) as 2n interleaved int16 values
    // into `out`, mono sent to both channels. Touches no Python object: runs
    // with the GIL released, as long as this Frames lives.
    void to_pcm16(std::size_t start, std::size_t n, int16_t* out) const;

private:
    enum class Type { int16, float32, float64 };
    pybind11::array contiguous_;
    const void* data_ = nullptr;
    std::size_t frames_ = 0;
    std::size_t channels_ = 0;
    Type type_ = Type::int16;
};

}  // namespace ovra::python
