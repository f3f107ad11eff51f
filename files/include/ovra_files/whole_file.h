// Writing a file whole: a new file beside its target, written complete while
// it has no name (where the file system allows; else under a temporary name),
// then either renamed over the target (the old file's mode kept, both the
// file and the rename flushed to the disk) or linked in under a name that
// must not be there yet. A failure, or a process killed meanwhile, leaves
// the target as it was and no temporary file behind.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "ovra_files/fd.h"

namespace ovra::files {

// A file that could not be written: the message names the path, what failed
// and why; `error` is errno's value.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int error) : std::runtime_error(message), error(error) {}
    int error;
};

class NewFile {
public:
    // A new, empty file in the directory of `target`: unnamed when `unnamed`
    // and the file system can, else named TARGET.tmp.XXXXXX. Throws FileError
    // naming `target` when the directory takes no new file.
    static NewFile beside(const std::string& target, bool unnamed = true);

    int fd() const { return fd_.get(); }

    // Appends `data`; throws FileError.
    void write(std::string_view data);

    // Gives the file the name `name` unless something has it already; false
    // (errno set: EEXIST for a name taken) when it cannot. The file stays open.
    bool link_as(const std::string& name);

    // Replaces `target` with the file: its mode `mode`, flushed to the disk,
    // renamed over the target, the directory flushed; the file is closed.
    // False when an unnamed file could not be given a name for the rename
    // (write it again with `unnamed` false); throws FileError for the rest.
    bool replace(const std::string& target, mode_t mode);

    // Hands the open file over to the caller, who closes it; a temporary
    // name goes.
    int release();

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Removes its temporary name, if it has one still, and closes it.
    ~NewFile();

private:
    NewFile(Fd fd, std::string temp, std::string target)
        : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)) {}

    Fd fd_;
    std::string temp_;    // its temporary name; empty while it has none
    std::string target_;  // for messages
};

// The mode a file written at `target` keeps: the mode of the file there, or
// for a new one 0666 less the umask.
mode_t kept_mode(const std::string& target);

// Replaces the file at `path` (its final target, when it is a symlink) with
// `contents`, as above. Throws FileError naming the file written.
void write_whole_file(const std::string& path, std::string_view contents);

}  // namespace ovra::files
