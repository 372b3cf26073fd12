#pragma once

#include <stdexcept>
#include <string>

namespace programmateur {

// A failure that carries, beside its message, the reason in words for a person: the system's text for
// its error ("No such file or directory"), or what was found ("not a regular file"). what() is the
// message alone; the reason may be empty when nothing more is known.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message, std::string reason = {})
        : std::runtime_error(message), reason_(std::move(reason)) {}

    const std::string &reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// The system's text for an errno value, in English whatever the locale.
std::string errnoText(int error);

#ifdef _WIN32
// The system's text for a Windows error code (GetLastError), without its final line break.
std::string windowsErrorText(unsigned long error);
#endif

} // namespace programmateur
