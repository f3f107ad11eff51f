// Where a path leads: its symlinks followed to the file they end at, whether
// that file exists yet or not; the directory a file is in; whether two
// paths, or an open file and a path, are one file; and the name a damaged
// file is set aside under.
#pragma once

#include <sys/stat.h>

#include <string>

namespace ovra::files {

// The path with its symlinks followed to the end (a relative link read from
// the link's own directory), the directories on the way left as they are; a
// dangling link gives the path of the file it would create; a path that is no
// link comes back as it is. A loop of links stops after as many hops as the
// kernel follows (opening the file then says so).
std::string final_target(const std::string& path);

// The directory part of `path`: "." for a bare name, "/" for a file in the root.
std::string directory_of(const std::string& path);

// Whether two stat results are one file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Whether writing one path would write the other: the same inode, reached
// through links of either kind, or, for files not there yet, the same place
// once every symlink on the way is followed.
bool same_file(const std::string& a, const std::string& b);

// Whether `name` still names the file open as `fd` (it was not removed or
// replaced since it was opened).
bool still_named(int fd, const std::string& name);

// Where a damaged file at `path` is set aside: PATH.damaged-<UTC time>
// (YYYYMMDDTHHMMSSZ), with -2, -3, ... after it when that name, or that
// name with `companion` after it (a database's "-wal"), is taken; so no
// earlier one is ever overwritten.
std::string set_aside_name(const std::string& path, const std::string& companion = {});

}  // namespace ovra::files
