// libsndfile decodes MP3 through libmpg123 and gives no way to set up its
// decoders, so the program does it: it defines two of libmpg123's functions,
// which the dynamic linker binds libsndfile's calls to ahead of libmpg123's
// own; each calls libmpg123's and adds one step.
// - mpg123_new: the decoder is made quiet (MPG123_QUIET). Otherwise it prints
//   notes of its own on standard error ("Note: Illegal Audio-MPEG-Header ...
//   Trying to resync...") for data it cannot take. Standard error itself is
//   never redirected, so nothing the program or any of its threads prints can
//   be lost, held back or reordered; what the decoder fails at still reaches
//   the program as libsndfile's error.
// - mpg123_open_handle: the stream is scanned frame by frame (mpg123_scan)
//   before libsndfile asks for its length. Without a tag that gives it,
//   libmpg123 estimates the length from the size and the first frame, and
//   libsndfile reads no further than that: a variable-bitrate MP3 would be cut
//   short, and the estimate for a constant-bitrate one can lie past its end.
//   (Every input libsndfile gets can seek: see AudioFile.)
// The program exports both symbols (see CMakeLists.txt); the decoding tests
// fail should libsndfile's calls ever not reach them.
#define MPG123_NO_LARGENAME  // the functions by the names libsndfile calls
#include <dlfcn.h>
#include <mpg123.h>

namespace {

template <class Function>
Function* library_function(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Default visibility: the program is built with hidden symbols otherwise.
extern "C" __attribute__((visibility("default"))) mpg123_handle* mpg123_new(const char* decoder, int* error) {
    static auto* const library_new = library_function<mpg123_handle*(const char*, int*)>("mpg123_new");
    if (library_new == nullptr) {
        if (error != nullptr) *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle* handle = library_new(decoder, error);
    if (handle != nullptr) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    return handle;
}

extern "C" __attribute__((visibility("default"))) int mpg123_open_handle(mpg123_handle* handle, void* io) {
    static auto* const library_open = library_function<int(mpg123_handle*, void*)>("mpg123_open_handle");
    if (library_open == nullptr) return MPG123_ERR;
    const int opened = library_open(handle, io);
    // A stream that cannot be scanned keeps the estimate.
    if (opened == MPG123_OK) mpg123_scan(handle);
    return opened;
}
