#pragma once

#include <string>
#include <string_view>

namespace programmateur {

// What the schedule file needs of the operating system, implemented once for each platform: a whole
// file read, and a file replaced at once. Neither knows the file's text format.

// Reads the whole of the file at path into bytes, under a shared lock. Only a regular file is read:
// false when the path names anything else (a FIFO or a device is not even opened, since opening may
// block or act on the device), when the file cannot be opened or read, or when a writer holds it.
// Memory running out throws std::bad_alloc.
bool readRegularFile(const std::string &path, std::string &bytes);

enum class ReplaceResult {
    Replaced,
    // The new file could not be created or put in place: the directory is not writable, the file is
    // read-only or not a regular file, or another process holds it.
    CreateFailed,
    // Writing the new file stopped short.
    WriteFailed,
};

// Replaces the file at path by one holding bytes, atomically: the old file stays as it was unless the
// new one is complete on disk. A link at path is kept, and the file it points to replaced; a replaced
// file keeps its permissions, and its owner and group as far as the process may give them (root always,
// anyone else only the groups they belong to). The new file is written beside the old one, unnamed where the
// file system allows it, and temporary files that dead saves left there are removed. Memory running out
// throws std::bad_alloc.
ReplaceResult replaceFile(const std::string &path, std::string_view bytes);

} // namespace programmateur
