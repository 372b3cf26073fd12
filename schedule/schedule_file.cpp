#include "schedule/schedule_file.h"

#include "schedule/csv_text.h"
#include "schedule/large_pages.h"
#include "system/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace programmateur {

namespace {

std::string DirectoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary files are named <target>.<pid>-<n>.tmp, so that a later save can tell whose they were.
std::string TempPath(const std::string &target, int attempt) {
    return target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// The first temporary name of the target that make(path) succeeds in creating, trying the next one only
// while the name is taken; empty when none could be made.
template <typename Make> std::string MakeTempName(const std::string &target, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = TempPath(target, attempt);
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
    TempFile(const std::string &target, mode_t mode, const std::string &fileName) {
        // An unnamed file is linked through /proc once it is complete; without /proc it could not be.
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_.Reset(::open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd_.Valid())
            path_ = MakeTempName(target, [&](const char *path) {
                fd_.Reset(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
                return fd_.Valid();
            });
        if (!fd_.Valid())
            throw EFCreateError(fileName);
        // Held while the file is open, so that no other save takes it for a leftover.
        ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
    }
    ~TempFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    int Get() const { return fd_.Get(); }

    // Names the complete file, closes it and renames it over the target.
    void ReplaceTarget(const std::string &target, const std::string &fileName) {
        if (path_.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
            path_ = MakeTempName(target, [&](const char *path) {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
            });
            if (path_.empty())
                throw EFCreateError(fileName);
        }
        if (!fd_.Close())
            throw EWriteError();
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw EFCreateError(fileName);
        path_.clear();
    }

private:
    TUniqueFd fd_;
    // The temporary name, while the file has one.
    std::string path_;
};

// The process that made a temporary file of the target, read from the file's name.
std::optional<pid_t> TempFileOwner(std::string_view name, std::string_view targetName) {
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
void RemoveLeftovers(const std::string &target) {
    const std::string directory = DirectoryOf(target);
    const std::string targetName = target.substr(target.rfind('/') + 1);
    struct CloseDir {
        void operator()(DIR *dir) const { ::closedir(dir); }
    };
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(directory.c_str()));
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::optional<pid_t> owner = TempFileOwner(entry->d_name, targetName);
        if (!owner || ::kill(*owner, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = directory + "/" + entry->d_name;
        const TUniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        struct stat status {};
        if (file.Valid() && ::fstat(file.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(file.Get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
}

// Linux has no sharing modes on open files: cooperating processes use advisory locks instead. A file
// system without lock support is used unlocked rather than not at all.
bool HeldByOther(int fd, int lockKind) {
    return ::flock(fd, lockKind | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A link named like the file is kept: the file it points to is the one replaced.
std::string ResolvedTarget(const std::string &fileName) {
    struct stat status {};
    if (::lstat(fileName.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return fileName;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(fileName.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : fileName;
}

bool ReadAll(int fd, const struct stat &status, std::string &bytes) {
    const std::size_t expected = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
    // One byte more than the file's size, so that its end is seen without growing the buffer.
    const std::size_t room = std::max<std::size_t>(expected + 1, 4096);
    bytes.reserve(room);
    AdviseLargePages(bytes.data(), room);
    bytes.resize(room);
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size())
            bytes.resize(bytes.size() * 2);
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

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw EWriteError();
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

// Makes the rename itself durable; the new file is already complete, so a failure here changes nothing.
void SyncDirectory(const std::string &directory) {
    const TUniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());
}

// About the number of rows the text makes, to make room for them at once: its lines (a mix of line ends
// may make more), but no more than its bytes outside line ends, since an empty line makes no row.
std::size_t RowCountEstimate(std::string_view text) {
    const auto count = [&](char c) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
    };
    const std::size_t lf = count('\n');
    const std::size_t cr = count('\r');
    return std::min(std::max(lf, cr), text.size() - lf - cr) + 1;
}

} // namespace

EFOpenError::EFOpenError(const std::string &fileName)
    : std::runtime_error("Unable to open file \"" + fileName + "\"") {}

EFCreateError::EFCreateError(const std::string &fileName)
    : std::runtime_error("Unable to create file \"" + fileName + "\"") {}

EWriteError::EWriteError() : std::runtime_error("Stream write error") {}

std::string ScheduleText(const TScheduleTable &table) {
    std::string text;
    const int cols = table.ColCount();
    const int rows = table.RowCount();
    if (cols == 0 || rows == 0)
        return text;
    // The cells right of a row's last text are empty fields: commas only. A first pass measures the
    // text, so that it is built in one buffer of its final size.
    std::size_t length = 0;
    for (int row = 0; row < rows; ++row) {
        const int width = table.FilledWidth(row);
        length += static_cast<std::size_t>(cols - 1) + 2;
        if (cols == 1 && width == 0)
            length += 2;
        for (int col = 0; col < width; ++col)
            length += CsvFieldLength(table.Cells(col, row));
    }
    text.reserve(length);
    AdviseLargePages(text.data(), length);
    for (int row = 0; row < rows; ++row) {
        const int width = table.FilledWidth(row);
        // A lone empty field would make an empty line, which reading skips.
        if (cols == 1 && width == 0)
            text += "\"\"";
        for (int col = 0; col < width; ++col) {
            if (col > 0)
                text += ',';
            AppendCsvField(text, table.Cells(col, row));
        }
        text.append(static_cast<std::size_t>(cols - std::max(width, 1)), ',');
        text += "\r\n";
    }
    return text;
}

void ApplyScheduleText(TScheduleTable &table, std::string_view fileBytes) {
    std::string converted;
    const std::string_view text = DecodeText(fileBytes, converted);

    // The lines fill a new table, which replaces the old one only once it is complete: a load that fails
    // leaves the table as it was.
    TScheduleTable loaded(0, 0);
    loaded.ReserveRows(static_cast<int>(std::min<std::size_t>(RowCountEstimate(text), INT_MAX)));
    // Rows whose old cells past the line's last field show through: (row, first column without a field).
    std::vector<std::pair<int, int>> keptTails;
    CsvReader reader(text);
    std::vector<std::string> fields;
    std::size_t width = 0;
    while (reader.ReadLine(fields, width)) {
        // An empty line, or a pair of double quotes alone.
        if (width == 1 && fields.empty())
            continue;
        const int row = loaded.RowCount();
        if (row < table.RowCount() && static_cast<std::size_t>(table.FilledWidth(row)) > width)
            keptTails.emplace_back(row, static_cast<int>(width));
        loaded.AppendRow(fields, width);
    }
    // Cells without a field keep their texts, as far as they lie inside the new size.
    for (const auto &[row, firstCol] : keptTails) {
        const int endCol = std::min(table.FilledWidth(row), loaded.ColCount());
        for (int col = firstCol; col < endCol; ++col)
            loaded.SetCells(col, row, table.Cells(col, row));
    }
    table = std::move(loaded);
}

void SaveToCSVFile(const TScheduleTable &table, const std::string &fileName) {
    const std::string text = ScheduleText(table);
    const std::string target = ResolvedTarget(fileName);

    // The old file stays locked until the new one has replaced it, so that no other reader or writer
    // uses it meanwhile. Opening it for writing neither truncates nor changes it.
    const TUniqueFd existing(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    mode_t mode = 0666;
    if (existing.Valid()) {
        struct stat status {};
        if (::fstat(existing.Get(), &status) != 0 || !S_ISREG(status.st_mode))
            throw EFCreateError(fileName);
        // Root may write a file without write permission; such a file is still read-only to the user.
        if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || HeldByOther(existing.Get(), LOCK_EX))
            throw EFCreateError(fileName);
        mode = status.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw EFCreateError(fileName);
    }

    RemoveLeftovers(target);
    TempFile temp(target, mode, fileName);
    // The creation mask applies to a new file only; a replaced file keeps its permissions exactly.
    if (existing.Valid() && ::fchmod(temp.Get(), mode) != 0)
        throw EFCreateError(fileName);
    WriteAll(temp.Get(), text);
    if (::fsync(temp.Get()) != 0)
        throw EWriteError();
    temp.ReplaceTarget(target, fileName);
    SyncDirectory(DirectoryOf(target));
}

void LoadFromCSVFile(TScheduleTable &table, const std::string &fileName) {
    // Only a regular file is read. A FIFO or a device named like the file is not even opened: opening
    // may block, or act on the device. Should the file be swapped for one in between, the open does not
    // block and the check on the descriptor fails.
    struct stat status {};
    if (::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        throw EFOpenError(fileName);
    const TUniqueFd file(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    std::string bytes;
    if (!file.Valid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        HeldByOther(file.Get(), LOCK_SH) || !ReadAll(file.Get(), status, bytes))
        throw EFOpenError(fileName);
    ApplyScheduleText(table, bytes);
}

} // namespace programmateur
