#pragma once

#include "system/error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace programmateur {

// What the schedule file needs of the operating system, implemented once for each platform: a whole
// file read, and a file replaced at once. Neither knows the file's text format.

// A file that could not be read or replaced: what() names the step that failed, reason() says why in
// words (the system's text for its error, or what was found there). missing() tells a read that found
// nothing at the path: no file, and no link either (a link to nothing is not missing, but broken).
class FileAccessError : public Error {
public:
    enum class Step { Read, Create, Write };

    FileAccessError(Step step, std::string reason, bool missing = false);
    Step step() const noexcept { return step_; }
    bool missing() const noexcept { return missing_; }

private:
    Step step_;
    bool missing_;
};

// What the file system says of a path that is not a regular file, and of a file another process holds.
inline constexpr const char *NotARegularFile = "not a regular file";
inline constexpr const char *HeldByAnotherProgram = "in use by another program";

// Reads the whole of the file at path, under a shared lock. Only a regular file is read: a path that names
// anything else (a FIFO or a device is not even opened, since opening may block or act on the device)
// fails, as does a file that cannot be opened or read, or that a writer holds. At most maxBytes are read:
// a longer file gives its first maxBytes. Throws FileAccessError (Read; missing() when nothing is at the
// path), or std::bad_alloc when memory runs out.
std::string readRegularFile(const std::string &path, std::size_t maxBytes = SIZE_MAX);

// Replaces the file at path by one holding bytes, atomically: the old file stays as it was unless the
// new one is complete on disk. A link at path is kept, and the file it points to replaced; a replaced
// file keeps its permissions, and its owner and group as far as the process may give them (root always,
// anyone else only the groups they belong to); a new file in a folder that gives its group to new files
// (set-group-ID, on Linux) gives that group what its owner has. The new file is written beside the old
// one, unnamed where the file system allows it, and temporary files that dead saves left there are
// removed. Throws FileAccessError: Create when the new file could not be created or put in place (the
// directory is not writable, the file is read-only or not a regular file, or another process holds it),
// Write when writing it stopped short; std::bad_alloc when memory runs out.
void replaceFile(const std::string &path, std::string_view bytes);

} // namespace programmateur
