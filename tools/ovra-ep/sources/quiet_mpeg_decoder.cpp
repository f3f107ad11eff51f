// libsndfile decodes MP3 through libmpg123, which prints notes of its own on
// standard error ("Note: Illegal Audio-MPEG-Header ... Trying to resync...")
// for data it cannot take; libsndfile gives no way to set its parameters.
//
// The program itself defines mpg123_new. The dynamic linker binds libsndfile's
// call to the program's definition ahead of libmpg123's, so every decoder
// libsndfile makes comes from here, with MPG123_QUIET set before libsndfile
// adds its own flags to it. Standard error is never redirected: nothing the
// program or any of its threads prints can be lost, held back or reordered, and
// what the decoder fails at still reaches the program as libsndfile's error.
// The program exports the symbol (see CMakeLists.txt); the decoding tests fail
// should the binding ever not happen.
#include <dlfcn.h>
#include <mpg123.h>

// Default visibility: the program is built with hidden symbols otherwise.
extern "C" __attribute__((visibility("default"))) mpg123_handle* mpg123_new(const char* decoder, int* error) {
    using New = mpg123_handle* (*)(const char*, int*);
    static const auto library_new = reinterpret_cast<New>(::dlsym(RTLD_NEXT, "mpg123_new"));
    if (library_new == nullptr) {
        if (error != nullptr) *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle* handle = library_new(decoder, error);
    if (handle != nullptr) mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    return handle;
}
