// Replacing a small file whole: a temporary file beside it, flushed to the
// disk, renamed over the old one, the directory flushed; the old file's mode
// kept; a symlink followed. A failure leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

namespace ovra::dose {

// Throws std::runtime_error naming `path` and what failed.
void replace_file(const std::string& path, std::string_view contents);

}  // namespace ovra::dose
