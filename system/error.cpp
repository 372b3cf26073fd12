/*
 * Puts file names and system error numbers into the words a message shows. Each function has a
 * fallback where the system gives no answer: the name as it was given, or the bare error number.
 * On Windows the text passes through wide characters or char8_t and comes out as UTF-8 where paths
 * and Windows errors are concerned.
 */
#include "system/error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace programmateur {

std::string absolutePath(const std::string &fileName) {
    // File names are bytes on Linux, and UTF-8 on Windows.
#ifdef _WIN32
    const std::filesystem::path name(std::u8string(fileName.begin(), fileName.end()));
#else
    const std::filesystem::path name(fileName);
#endif
    // With an error_code the failure is reported here, not thrown. The normalising works on the
    // text alone: in /home/u, "a/../b" gives /home/u/b without a look at the disk.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error).lexically_normal();
    if (error)
        return fileName;
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

std::string errnoText(int error) {
#ifdef _WIN32
    char buffer[256] = {};
    strerror_s(buffer, sizeof buffer, error);
    return buffer;
#else
    // The untranslated text, as the program's own messages are English whatever the locale.
    if (const char *text = ::strerrordesc_np(error))
        return text;
    return "error " + std::to_string(error);
#endif
}

#ifdef _WIN32
std::string windowsErrorText(unsigned long error) {
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast; LocalFree must release it, after the copy into wide. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    // The first call measures, the second fills. The length is passed, so no terminator is
    // counted.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                            nullptr, nullptr);
    return utf8;
}
#endif

} // namespace programmateur
