#include "control/mode_file.h"

#include "schedule/file_system.h"

#include <QFile>
#include <QFileInfo>

#include <charconv>

namespace programmateur {

namespace {

bool IsUntilNext(TOverrideMode mode) {
    return mode == TOverrideMode::OnUntilNext || mode == TOverrideMode::OffUntilNext;
}

// Longer files are not the program's: the limit keeps a wrong file from being read whole.
constexpr std::size_t MaxModeFileSize = 256;

} // namespace

std::string ModeFileText(const THeldMode &mode) {
    std::string text(OverrideModeText(mode.Mode));
    if (IsUntilNext(mode.Mode))
        text += ' ' + std::to_string(mode.SinceUtcSecond);
    return text + '\n';
}

std::optional<THeldMode> ParseModeFileText(std::string_view text) {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    else
        return std::nullopt;
    const std::size_t blank = text.find(' ');
    const std::optional<TOverrideMode> mode = OverrideModeFromText(text.substr(0, blank));
    if (!mode)
        return std::nullopt;
    THeldMode held{*mode, 0};
    if (!IsUntilNext(*mode))
        return blank == std::string_view::npos ? std::optional(held) : std::nullopt;
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view number = text.substr(blank + 1);
    const char *end = number.data() + number.size();
    if (number.empty() || number.front() == '+' || number.front() == '-')
        return std::nullopt;
    const auto [stop, error] = std::from_chars(number.data(), end, held.SinceUtcSecond);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return held;
}

TModeFileRead ReadModeFile(const std::string &path) {
    TModeFileRead read;
    const QString name = QFile::decodeName(path.c_str());
    const QFileInfo info(name);
    if (!info.exists() && !info.isSymLink()) {
        read.Missing = true;
        read.Problem = QStringLiteral("No state file %1; the mode is auto.").arg(name);
        return read;
    }
    std::string bytes;
    if (!ReadRegularFile(path, bytes)) {
        read.Problem = QStringLiteral("Could not read the state file %1; the mode is auto.").arg(name);
        return read;
    }
    const std::optional<THeldMode> mode =
        bytes.size() <= MaxModeFileSize ? ParseModeFileText(bytes) : std::nullopt;
    if (!mode) {
        read.Problem = QStringLiteral("The state file %1 is damaged; the mode is auto.").arg(name);
        return read;
    }
    read.Mode = *mode;
    return read;
}

bool WriteModeFile(const THeldMode &mode, const std::string &path) {
    return ReplaceFile(path, ModeFileText(mode)) == TReplaceResult::Replaced;
}

} // namespace programmateur
