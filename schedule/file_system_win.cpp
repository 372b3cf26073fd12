#include "schedule/file_system.h"

#include "schedule/large_pages.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <windows.h>
// The system's macro for its own ReplaceFileW would rename the function defined here.
#undef replaceFile

namespace programmateur {

namespace {

// Closes the handle it owns when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid())
            CloseHandle(handle_);
        handle_ = handle;
    }
    // Closes now and tells whether the close succeeded: a failed close of a written file may mean lost data.
    bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle_;
};

constexpr auto Create = FileAccessError::Step::Create;
constexpr auto Write = FileAccessError::Step::Write;
constexpr auto Read = FileAccessError::Step::Read;

// A sharing violation: another program holds the file.
bool heldByOther(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

[[noreturn]] void fail(FileAccessError::Step step, DWORD error = GetLastError()) {
    throw FileAccessError(step,
                          heldByOther(error) ? std::string(HeldByAnotherProgram) : windowsErrorText(error));
}

[[noreturn]] void fail(FileAccessError::Step step, const char *reason) {
    throw FileAccessError(step, reason);
}

// File names are UTF-8 bytes; Windows takes UTF-16.
std::wstring widePathOf(const std::string &utf8) {
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// A name such as COM1, NUL or CON, in any folder, names a device; so does a path in the device namespace.
// Such a path is never opened as a file: opening may act on the device or wait for it.
bool namesADevice(const std::wstring &path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return true;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(std::min<DWORD>(length, size));
    return full.starts_with(L"\\\\.\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"//./");
}

// The attributes of an open handle of a file on disk, not a directory, a pipe or a device; none for
// anything else.
std::optional<DWORD> regularFileAttributes(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return information.dwFileAttributes;
}

// Where the new file goes: a symbolic link named like the file is kept, and the file it points to replaced.
std::wstring resolvedTarget(const std::wstring &path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    const Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return path;
    const DWORD size = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0)
        return path;
    std::wstring target(size, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file.get(), target.data(), size, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= size)
        return path;
    target.resize(length);
    return target;
}

// Temporary files are named <target>.<process id>-<n>.tmp, so that a later save can tell whose they were.
std::wstring tempPath(const std::wstring &target, int attempt) {
    return target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt) + L".tmp";
}

// The process that made a temporary file of the target, read from the file's name.
std::optional<DWORD> tempFileOwner(std::wstring_view name, std::wstring_view targetName) {
    constexpr std::wstring_view suffix = L".tmp";
    if (name.size() <= targetName.size() + 1 + suffix.size() ||
        CompareStringOrdinal(name.data(), static_cast<int>(targetName.size()), targetName.data(),
                             static_cast<int>(targetName.size()), TRUE) != CSTR_EQUAL ||
        name[targetName.size()] != L'.' || !name.ends_with(suffix))
        return std::nullopt;
    name = name.substr(targetName.size() + 1);
    name.remove_suffix(suffix.size());
    const std::size_t dash = name.find(L'-');
    if (dash == std::wstring_view::npos || dash == 0 || dash + 1 == name.size())
        return std::nullopt;
    const auto allDigits = [](std::wstring_view text) {
        return text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
    };
    if (!allDigits(name.substr(0, dash)) || !allDigits(name.substr(dash + 1)) || dash > 10)
        return std::nullopt;
    unsigned long long pid = 0;
    for (const wchar_t c : name.substr(0, dash))
        pid = pid * 10 + static_cast<unsigned>(c - L'0');
    if (pid == 0 || pid > MAXDWORD)
        return std::nullopt;
    return static_cast<DWORD>(pid);
}

bool processRuns(DWORD pid) {
    const Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.valid())
        // A process that exists but is not ours to open still runs.
        return GetLastError() == ERROR_ACCESS_DENIED;
    return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Removes the temporary files of saves that died before their rename: named as a save names them, their
// process gone. A file that a process still holds cannot be deleted, and is left.
void removeLeftovers(const std::wstring &target) {
    const std::size_t slash = target.find_last_of(L"\\/");
    const std::wstring directory = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    const std::wstring targetName = slash == std::wstring::npos ? target : target.substr(slash + 1);
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((target + L".*.tmp").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::optional<DWORD> owner = tempFileOwner(entry.cFileName, targetName);
        if (owner && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !processRuns(*owner))
            DeleteFileW((directory + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// The new file, written beside the target and then put in its place. The name is removed again unless
// the file has been put in place.
class TempFile {
public:
    explicit TempFile(const std::wstring &target) {
        for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
            path_ = tempPath(target, attempt);
            // Not shared with anyone while it is written.
            file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file_.valid() && GetLastError() != ERROR_FILE_EXISTS &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (!file_.valid()) {
            const DWORD error = GetLastError();
            path_.clear();
            fail(Create, error);
        }
    }
    ~TempFile() {
        file_.reset();
        if (!path_.empty())
            DeleteFileW(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // What the new file takes over from the one it replaces, as Linux keeps the permissions: the
    // attributes that a user sets (hidden, system, archive, not indexed). ReplaceFileW keeps them too, but
    // not on every system that offers it.
    void keepAttributes(DWORD replaced) {
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        FILE_BASIC_INFO information{};
        information.FileAttributes = (replaced & kept) != 0 ? replaced & kept : FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(file_.get(), FileBasicInfo, &information, sizeof information))
            fail(Create);
    }

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file_.get(), bytes.data(), piece, &written, nullptr))
                fail(Write);
            if (written == 0)
                fail(Write, ERROR_DISK_FULL);
            bytes.remove_prefix(written);
        }
        // Complete on disk before it takes the old file's place.
        if (!FlushFileBuffers(file_.get()) || !file_.close())
            fail(Write);
    }

    // Puts the complete file in the target's place. An existing target is replaced by ReplaceFileW, which
    // keeps its attributes and access rights; where that cannot be done, and for a new file, it is moved
    // there, replacing whatever came meanwhile. Either way the target is the old file or the new one,
    // never a part of one.
    void replaceTarget(const std::wstring &target, bool existed) {
        if (existed &&
            ReplaceFileW(target.c_str(), path_.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
            path_.clear();
            return;
        }
        if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            fail(Create);
        path_.clear();
    }

private:
    Handle file_;
    // The temporary name, until the file has taken the target's.
    std::wstring path_;
};

void replace(const std::string &path, std::string_view bytes) {
    const std::wstring wide = widePathOf(path);
    if (wide.empty())
        fail(Create, ERROR_INVALID_NAME);
    if (namesADevice(wide))
        fail(Create, NotARegularFile);
    const std::wstring target = resolvedTarget(wide);

    // The old file is held, shared with nobody, until the new one is complete: no reader or writer uses
    // it meanwhile. A read-only file, or one another process holds, is not opened. Opening it for writing
    // neither truncates nor changes it.
    Handle existing(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    std::optional<DWORD> replaced;
    if (existing.valid()) {
        replaced = regularFileAttributes(existing.get());
        if (!replaced)
            fail(Create, NotARegularFile);
        // An administrator may open a read-only file for writing; it is still read-only to the user.
        if ((*replaced & FILE_ATTRIBUTE_READONLY) != 0)
            fail(Create, ERROR_ACCESS_DENIED);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail(Create);
    }

    removeLeftovers(target);
    TempFile temp(target);
    if (replaced)
        temp.keepAttributes(*replaced);
    temp.write(bytes);
    // The system opens the old file itself to replace it.
    const bool existed = existing.valid();
    existing.reset();
    temp.replaceTarget(target, existed);
}

bool readAll(HANDLE file, std::size_t maxBytes, std::string &bytes) {
    LARGE_INTEGER size{};
    const std::size_t expected =
        GetFileSizeEx(file, &size) && size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) : 0;
    // One byte more than the file's size, so that its end is seen without growing the buffer.
    const std::size_t room = std::min(std::max<std::size_t>(expected + 1, 4096), maxBytes);
    bytes.reserve(room);
    adviseLargePages(bytes.data(), room);
    bytes.resize(room);
    std::size_t filled = 0;
    while (filled < maxBytes) {
        if (filled == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, maxBytes));
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data() + filled, piece, &read, nullptr))
            return false;
        if (read == 0)
            break;
        filled += read;
    }
    bytes.resize(filled);
    return true;
}

} // namespace

void replaceFile(const std::string &path, std::string_view bytes) {
    replace(path, bytes);
}

std::string readRegularFile(const std::string &path, std::size_t maxBytes) {
    const std::wstring wide = widePathOf(path);
    if (wide.empty())
        fail(Read, ERROR_INVALID_NAME);
    if (namesADevice(wide))
        fail(Read, NotARegularFile);
    // Shared with readers only: a writer that holds the file keeps it from being opened, and no writer can
    // open it while it is read.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        // A link whose file is gone is there all the same: its own attributes are found.
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw FileAccessError(Read, windowsErrorText(error), true);
        fail(Read, error);
    }
    if (!regularFileAttributes(file.get()))
        fail(Read, NotARegularFile);
    std::string bytes;
    if (!readAll(file.get(), maxBytes, bytes))
        fail(Read);
    return bytes;
}

} // namespace programmateur
