#include "control/mode_file.h"

#include "schedule/file_system.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>

namespace programmateur {

namespace {

bool isUntilNext(OverrideMode mode) {
    return mode == OverrideMode::OnUntilNext || mode == OverrideMode::OffUntilNext;
}

// Longer files are not the program's: the limit keeps a wrong file from being read whole.
constexpr std::size_t MaxModeFileSize = 256;

} // namespace

std::string modeFileText(const HeldMode &mode) {
    std::string text(overrideModeText(mode.mode));
    if (isUntilNext(mode.mode))
        text += ' ' + std::to_string(mode.sinceUtcSecond);
    return text + '\n';
}

std::optional<HeldMode> parseModeFileText(std::string_view text) {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    else
        return std::nullopt;
    const std::size_t blank = text.find(' ');
    const std::optional<OverrideMode> mode = overrideModeFromText(text.substr(0, blank));
    if (!mode)
        return std::nullopt;
    HeldMode held{*mode, 0};
    if (!isUntilNext(*mode))
        return blank == std::string_view::npos ? std::optional(held) : std::nullopt;
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view number = text.substr(blank + 1);
    const char *end = number.data() + number.size();
    if (number.empty() || number.front() == '+' || number.front() == '-')
        return std::nullopt;
    const auto [stop, error] = std::from_chars(number.data(), end, held.sinceUtcSecond);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return held;
}

ModeFileRead readModeFile(const std::string &path) {
    ModeFileRead read;
    const QString name = QFile::decodeName(path.c_str());
    const QFileInfo info(name);
    if (!info.exists() && !info.isSymLink())
        return read;
    std::string bytes;
    try {
        // A file longer than a mode file can be is damaged: its first bytes tell as much.
        bytes = readRegularFile(path, MaxModeFileSize + 1);
    } catch (const FileAccessError &) {
        read.problem = QStringLiteral("Could not read the state file %1; the mode is auto.").arg(name);
        return read;
    }
    const std::optional<HeldMode> mode =
        bytes.size() <= MaxModeFileSize ? parseModeFileText(bytes) : std::nullopt;
    if (!mode) {
        read.problem = QStringLiteral("The state file %1 is damaged; the mode is auto.").arg(name);
        return read;
    }
    read.mode = *mode;
    return read;
}

void writeModeFile(const HeldMode &mode, const std::string &path) {
    replaceFile(path, modeFileText(mode));
}

} // namespace programmateur
