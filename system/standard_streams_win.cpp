#include "system/standard_streams_win.h"

#include <cstdio>
#include <cstring>

#include <io.h>

#include <windows.h>

namespace programmateur {

namespace {

// The open log file and its bound; set once at the start, then read by every thread under the lock.
HANDLE logFile = INVALID_HANDLE_VALUE;
std::int64_t logLimit = 0;
SRWLOCK logLock = SRWLOCK_INIT;

bool leadsSomewhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

std::int64_t sizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

bool seekTo(HANDLE file, std::int64_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

// Drops the older half of the file, from its start to the first line break past its middle, moving the
// rest to the front a chunk at a time.
void dropOlderHalf(HANDLE file) {
    const std::int64_t size = sizeOf(file);
    char chunk[4096];
    DWORD read = 0;
    // The first line that begins past the middle.
    std::int64_t from = size / 2;
    std::int64_t keep = size;
    while (seekTo(file, from) && ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) {
        if (const void *lineBreak = std::memchr(chunk, '\n', read)) {
            keep = from + (static_cast<const char *>(lineBreak) - chunk) + 1;
            break;
        }
        from += read;
    }
    std::int64_t to = 0;
    for (std::int64_t at = keep; at < size; at += read) {
        if (!seekTo(file, at) || !ReadFile(file, chunk, sizeof chunk, &read, nullptr) || read == 0)
            break;
        DWORD written = 0;
        if (!seekTo(file, to) || !WriteFile(file, chunk, read, &written, nullptr))
            break;
        to += written;
    }
    seekTo(file, to);
    SetEndOfFile(file);
}

} // namespace

StandardErrorPlace connectStandardStreams() noexcept {
    if (leadsSomewhere(STD_ERROR_HANDLE))
        return StandardErrorPlace::Inherited;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return StandardErrorPlace::None;
    FILE *stream = nullptr;
    if (!leadsSomewhere(STD_OUTPUT_HANDLE))
        freopen_s(&stream, "CONOUT$", "w", stdout);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) == 0 && _fileno(stderr) != 2)
        // So that what is written to descriptor 2 itself reaches the console too.
        _dup2(_fileno(stderr), 2);
    return StandardErrorPlace::ParentConsole;
}

std::wstring defaultLogFilePath() {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0)
        return {};
    std::wstring folder(size, L'\0');
    folder.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size));
    return folder.empty() ? std::wstring() : folder + L"\\Programmateur\\programmateur.log";
}

bool openLogFile(const std::wstring &path, std::int64_t maxBytes) {
    if (path.empty())
        return false;
    const std::size_t folderEnd = path.find_last_of(L"\\/");
    if (folderEnd != std::wstring::npos)
        CreateDirectoryW(path.substr(0, folderEnd).c_str(), nullptr);
    // Shared for reading, so that the user can read the log while the program runs.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    AcquireSRWLockExclusive(&logLock);
    if (logFile != INVALID_HANDLE_VALUE)
        CloseHandle(logFile);
    logFile = file;
    logLimit = maxBytes;
    ReleaseSRWLockExclusive(&logLock);
    return true;
}

bool writeToLogFile(const char *bytes, std::size_t size) noexcept {
    AcquireSRWLockExclusive(&logLock);
    const bool open = logFile != INVALID_HANDLE_VALUE;
    if (open) {
        // The log writes its queue in batches of lines: a batch longer than half the bound keeps only its
        // newest lines that fit in that half, in place of the whole file.
        const auto half = static_cast<std::size_t>(logLimit / 2);
        if (size > half) {
            const char *end = bytes + size;
            const char *cut = end - half;
            while (cut < end && cut[-1] != '\n')
                ++cut;
            bytes = cut;
            size = static_cast<std::size_t>(end - cut);
            seekTo(logFile, 0);
            SetEndOfFile(logFile);
        } else if (sizeOf(logFile) + static_cast<std::int64_t>(size) > logLimit) {
            dropOlderHalf(logFile);
        }
        LARGE_INTEGER end{};
        SetFilePointerEx(logFile, end, nullptr, FILE_END);
        DWORD written = 0;
        WriteFile(logFile, bytes, static_cast<DWORD>(size), &written, nullptr);
    }
    ReleaseSRWLockExclusive(&logLock);
    return open;
}

} // namespace programmateur
