#include "schedule/file_system.h"

#include "schedule/large_pages.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace programmateur {

namespace {

[[noreturn]] void fail(FileAccessError::Step step, int error = errno) {
    throw FileAccessError(step, errnoText(error));
}

[[noreturn]] void fail(FileAccessError::Step step, const char *reason) {
    throw FileAccessError(step, reason);
}

constexpr auto Create = FileAccessError::Step::Create;
constexpr auto Write = FileAccessError::Step::Write;
constexpr auto Read = FileAccessError::Step::Read;

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary files are named <target>.<pid>-<n>.tmp, so that a later save can tell whose they were.
std::string tempPath(const std::string &target, int attempt) {
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// The first temporary name of the target that make(path) succeeds in creating, trying the next one only
// while the name is taken; empty when none could be made.
template <typename Make> std::string makeTempName(const std::string &target, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = tempPath(target, attempt);
        if (make(path.c_str()))
            return path;
        if (errno != EEXIST)
            break;
    }
    return {};
}

// The new file, written beside the target and then renamed over it. Where the file system has unnamed
// files it gets its temporary name only once it is complete, so that a save killed while it writes
// leaves nothing behind. The name is removed again unless the file has been renamed into place.
class TempFile {
public:
    TempFile(const std::string &target, mode_t mode) {
        // An unnamed file is linked through /proc once it is complete; without /proc it could not be.
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_.reset(::open(directoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd_.valid())
            path_ = makeTempName(target, [&](const char *path) {
                fd_.reset(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
                return fd_.valid();
            });
        if (!fd_.valid())
            fail(Create);
        // Held while the file is open, so that no other save takes it for a leftover.
        ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    }
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int get() const { return fd_.get(); }

    // Names the complete file, closes it and renames it over the target.
    void replaceTarget(const std::string &target) {
        if (path_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            path_ = makeTempName(target, [&](const char *path) {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
            });
            if (path_.empty())
                fail(Create);
        }
        if (!fd_.close())
            fail(Write);
        if (::rename(path_.c_str(), target.c_str()) != 0)
            fail(Create);
        path_.clear();
    }

private:
    UniqueFd fd_;
    // The temporary name, while the file has one.
    std::string path_;
};

// The process that made a temporary file of the target, read from the file's name.
std::optional<pid_t> tempFileOwner(std::string_view name, std::string_view targetName) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= targetName.size() + 1 + suffix.size() || !name.starts_with(targetName) ||
        name[targetName.size()] != '.' || !name.ends_with(suffix))
        return std::nullopt;
    name = name.substr(targetName.size() + 1);
    name.remove_suffix(suffix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view pidText = name.substr(0, dash);
    const std::string_view attemptText = name.substr(dash + 1);
    const auto allDigits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    pid_t pid = 0;
    if (!allDigits(pidText) || !allDigits(attemptText) ||
        std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid).ec != std::errc() || pid <= 0)
        return std::nullopt;
    return pid;
}

// Removes the temporary files of saves that died before their rename: named as a save names them, their
// process gone, and no process holding them.
void removeLeftovers(const std::string &target) {
    const std::string directory = directoryOf(target);
    const std::string targetName = target.substr(target.rfind('/') + 1);
    struct CloseDir {
        void operator()(DIR *dir) const { ::closedir(dir); }
    };
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(directory.c_str()));
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::optional<pid_t> owner = tempFileOwner(entry->d_name, targetName);
        if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = directory + "/" + entry->d_name;
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        struct stat status {};
        if (file.valid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
}

// Linux has no sharing modes on open files: cooperating processes use advisory locks instead. A file
// system without lock support is used unlocked rather than not at all.
bool heldByOther(int fd, int lockKind) {
    return ::flock(fd, lockKind | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A link named like the file is kept: the file it points to is the one replaced.
std::string resolvedTarget(const std::string &fileName) {
    struct stat status {};
    if (::lstat(fileName.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return fileName;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(fileName.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : fileName;
}

bool readAll(int fd, const struct stat &status, std::size_t maxBytes, std::string &bytes) {
    const std::size_t expected = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
    // One byte more than the file's size, so that its end is seen without growing the buffer.
    const std::size_t room = std::min(std::max<std::size_t>(expected + 1, 4096), maxBytes);
    bytes.reserve(room);
    adviseLargePages(bytes.data(), room);
    bytes.resize(room);
    std::size_t size = 0;
    while (size < maxBytes) {
        if (size == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, maxBytes));
        const ssize_t count = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size += static_cast<std::size_t>(count);
    }
    bytes.resize(size);
    return true;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            fail(Write, count < 0 ? errno : ENOSPC);
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

// Makes the rename itself durable; the new file is already complete, so a failure here changes nothing.
void syncDirectory(const std::string &directory) {
    const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

// What the replaced file keeps: its owner and group, so that a save made as root leaves the file to its
// owner, and its permissions exactly, since the creation mask applies to a new file only. Only root may
// give a file away: for anyone else the new file belongs to whoever saves, and keeps the group where
// the saver belongs to it, otherwise gets the saver's group. The permissions are set last, since a change
// of owner clears the set-user-ID and set-group-ID bits.
void keepAttributes(int fd, const struct stat &replaced) {
    // EINVAL: an owner that this system cannot name, as in a user namespace that does not map it.
    const auto refused = [] { return errno == EPERM || errno == EINVAL; };
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        if (!refused())
            fail(Create);
        if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0 && !refused())
            fail(Create);
    }
    if (::fchmod(fd, replaced.st_mode & 07777) != 0)
        fail(Create);
}

// A new file in a folder whose set-group-ID bit gives new files the folder's group, as a folder that a
// group shares does: the group gets what the owner has, whatever the creation mask, so that the other
// members read the file and save it in turn.
void shareWithFolderGroup(int fd, const std::string &directory) {
    struct stat folder {};
    struct stat file {};
    if (::stat(directory.c_str(), &folder) != 0 || (folder.st_mode & S_ISGID) == 0 ||
        ::fstat(fd, &file) != 0 || file.st_gid != folder.st_gid)
        return;
    const mode_t mode = file.st_mode & 0777;
    const mode_t shared = mode | ((mode & (S_IRUSR | S_IWUSR)) >> 3);
    if (shared != mode && ::fchmod(fd, shared) != 0)
        fail(Create);
}

void replace(const std::string &path, std::string_view bytes) {
    const std::string target = resolvedTarget(path);

    // The old file stays locked until the new one has replaced it, so that no other reader or writer
    // uses it meanwhile. Opening it for writing neither truncates nor changes it.
    const UniqueFd existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat replaced {};
    if (existing.valid()) {
        if (::fstat(existing.get(), &replaced) != 0)
            fail(Create);
        if (!S_ISREG(replaced.st_mode))
            fail(Create, NotARegularFile);
        // Root may write a file without write permission; such a file is still read-only to the user.
        if ((replaced.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            fail(Create, EACCES);
        if (heldByOther(existing.get(), LOCK_EX))
            fail(Create, HeldByAnotherProgram);
    } else if (errno == EISDIR) {
        fail(Create, NotARegularFile);
    } else if (errno != ENOENT) {
        fail(Create);
    }

    removeLeftovers(target);
    TempFile temp(target, existing.valid() ? replaced.st_mode & 07777 : 0666);
    if (existing.valid())
        keepAttributes(temp.get(), replaced);
    else
        shareWithFolderGroup(temp.get(), directoryOf(target));
    writeAll(temp.get(), bytes);
    if (::fsync(temp.get()) != 0)
        fail(Write);
    temp.replaceTarget(target);
    syncDirectory(directoryOf(target));
}

} // namespace

void replaceFile(const std::string &path, std::string_view bytes) {
    replace(path, bytes);
}

std::string readRegularFile(const std::string &path, std::size_t maxBytes) {
    // A FIFO or a device named like the file is not even opened. Should the file be swapped for one in
    // between, the open does not block and the check on the descriptor fails.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        // A link whose file is gone is there all the same.
        const bool missing = error == ENOENT && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
        throw FileAccessError(Read, errnoText(error), missing);
    }
    if (!S_ISREG(status.st_mode))
        fail(Read, NotARegularFile);
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid() || ::fstat(file.get(), &status) != 0)
        fail(Read);
    if (!S_ISREG(status.st_mode))
        fail(Read, NotARegularFile);
    if (heldByOther(file.get(), LOCK_SH))
        fail(Read, HeldByAnotherProgram);
    std::string bytes;
    if (!readAll(file.get(), status, maxBytes, bytes))
        fail(Read);
    return bytes;
}

} // namespace programmateur
