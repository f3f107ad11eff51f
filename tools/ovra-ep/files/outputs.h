// The files a run writes, each its own: two options naming one file (the same
// path, or one reached through a symlink or a hard link) are refused before
// anything is read or written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ovra::tool {

// Each output as its path and the option that named it; empty paths are none.
void refuse_shared_outputs(const std::vector<std::pair<std::string, const char*>>& outputs);

}  // namespace ovra::tool
