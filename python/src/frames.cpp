#include "frames.h"

#include <string>

#include "sources/pcm16.h"

namespace py = pybind11;

namespace ovra::python {

namespace {

// One sample as the meters take it: int16 as it is, float through the
// program's conversion (float64 rounded to float first, as libsndfile hands a
// file's doubles on when the program reads them as float).
inline int16_t pcm16_of(int16_t v) { return v; }
inline int16_t pcm16_of(float v) { return tool::to_pcm16(v); }
inline int16_t pcm16_of(double v) { return tool::to_pcm16(static_cast<float>(v)); }

template <class T>
py::array contiguous_of(const py::array& samples) {
    auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(samples);
    if (!a) throw py::error_already_set();
    return a;
}

template <class T>
void convert(const T* in, std::size_t channels, std::size_t n, int16_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const T left = in[i * channels];
        const T right = channels == 2 ? in[i * channels + 1] : left;
        out[2 * i] = pcm16_of(left);
        out[2 * i + 1] = pcm16_of(right);
    }
}

}  // namespace

Frames::Frames(const py::array& samples) {
    if (samples.ndim() == 1) {
        channels_ = 1;
    } else if (samples.ndim() == 2 && (samples.shape(1) == 1 || samples.shape(1) == 2)) {
        channels_ = static_cast<std::size_t>(samples.shape(1));
    } else {
        throw py::value_error("samples: an (N, 2) array of stereo frames is metered, or (N,) or (N, 1) mono; "
                              "this one has shape " + py::str(samples.attr("shape")).cast<std::string>());
    }
    const py::dtype type = samples.dtype();
    if (type.equal(py::dtype::of<int16_t>())) {
        type_ = Type::int16;
        contiguous_ = contiguous_of<int16_t>(samples);
    } else if (type.equal(py::dtype::of<float>())) {
        type_ = Type::float32;
        contiguous_ = contiguous_of<float>(samples);
    } else if (type.equal(py::dtype::of<double>())) {
        type_ = Type::float64;
        contiguous_ = contiguous_of<double>(samples);
    } else {
        throw py::type_error("samples of dtype " + py::str(static_cast<const py::handle&>(type)).cast<std::string>() +
                             ": the meter takes int16, or float32 or float64 at +-1.0 full scale");
    }
    data_ = contiguous_.data();
    frames_ = static_cast<std::size_t>(contiguous_.shape(0));
}

void Frames::to_pcm16(std::size_t start, std::size_t n, int16_t* out) const {
    const std::size_t at = start * channels_;
    switch (type_) {
        case Type::int16: convert(static_cast<const int16_t*>(data_) + at, channels_, n, out); break;
        case Type::float32: convert(static_cast<const float*>(data_) + at, channels_, n, out); break;
        case Type::float64: convert(static_cast<const double*>(data_) + at, channels_, n, out); break;
    }
}

}  // namespace ovra::python
