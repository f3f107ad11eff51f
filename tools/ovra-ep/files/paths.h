// Where a path leads: its symlinks followed to the file they end at, whether
// that file exists yet or not, and whether two paths name one file (the same
// inode, through links of either kind, or the same place for a new file).
#pragma once

#include <string>

namespace ovra::tool {

// The path with every symlink on the way followed, parents included; a
// dangling link gives the path of the file it would create.
std::string final_target(const std::string& path);

// Whether writing one path would write the other.
bool same_file(const std::string& a, const std::string& b);

}  // namespace ovra::tool
