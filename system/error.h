#pragma once

#include <stdexcept>
#include <string>

namespace programmateur {

// A failure that carries, beside its message, the reason in words for a person: the system's text for
// its error ("No such file or directory"), or what was found ("not a regular file"); and the full path of
// the file it concerns where the message names it otherwise. what() is the message alone; the reason and
// the path may be empty when nothing more is known.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message, std::string reason = {}, std::string path = {})
        : std::runtime_error(message), reason_(std::move(reason)), path_(std::move(path)) {}

    const std::string &reason() const noexcept { return reason_; }
    const std::string &path() const noexcept { return path_; }

private:
    std::string reason_;
    std::string path_;
};

// The full path of a file name, as the working directory makes it; the name itself when it cannot be
// made.
std::string absolutePath(const std::string &fileName);

// The system's text for an errno value, in English whatever the locale.
std::string errnoText(int error);

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError), without its final line break.
std::string windowsErrorText(unsigned long error);
#endif

} // namespace programmateur
