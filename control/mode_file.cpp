#include "control/mode_file.h"

#include "schedule/file_system.h"

#include <QFile>

#include <charconv>

namespace programmateur {

namespace {

bool isUntilNext(OverrideMode mode) {
    return mode == OverrideMode::OnUntilNext || mode == OverrideMode::OffUntilNext;
}

// Longer files are not the program's: the limit keeps a wrong file from being read whole. The longest
// file the program writes has a line of up to 44 bytes for each relay.
constexpr std::size_t MaxModeFileSize = 512;

// What starts the line of relay K, K from 2, followed by K and a blank.
constexpr std::string_view RelayPrefix = "relay ";

void appendMode(std::string &text, const HeldMode &mode) {
    text += overrideModeText(mode.mode);
    if (isUntilNext(mode.mode))
        text += ' ' + std::to_string(mode.sinceUtcSecond);
    text += '\n';
}

// The mode of a line without its line end, exactly as appendMode writes it.
std::optional<HeldMode> parseMode(std::string_view text) {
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

// Takes the first line off text and gives it without its line end (LF or CR LF); nothing when the text
// has no line end.
std::optional<std::string_view> takeLine(std::string_view &text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace

std::string stateFileText(const HeldModes &modes) {
    std::string text;
    appendMode(text, modes.relay(1));
    for (int relay = 2; relay <= MaxRelays; ++relay) {
        if (modes.relay(relay).mode == OverrideMode::Auto)
            continue;
        text += RelayPrefix;
        text += std::to_string(relay);
        text += ' ';
        appendMode(text, modes.relay(relay));
    }
    return text;
}

std::optional<HeldModes> parseStateFileText(std::string_view text) {
    HeldModes modes;
    const std::optional<std::string_view> first = takeLine(text);
    if (!first)
        return std::nullopt;
    const std::optional<HeldMode> firstMode = parseMode(*first);
    if (!firstMode)
        return std::nullopt;
    modes.relay(1) = *firstMode;
    // The other relays come in their order, each once, and only when not in Auto.
    int previous = 1;
    while (!text.empty()) {
        const std::optional<std::string_view> line = takeLine(text);
        if (!line || !line->starts_with(RelayPrefix))
            return std::nullopt;
        const std::string_view rest = line->substr(RelayPrefix.size());
        if (rest.size() < 2 || rest[0] < '2' || rest[0] > '0' + MaxRelays || rest[1] != ' ')
            return std::nullopt;
        const int relay = rest[0] - '0';
        const std::optional<HeldMode> mode = parseMode(rest.substr(2));
        if (relay <= previous || !mode || mode->mode == OverrideMode::Auto)
            return std::nullopt;
        modes.relay(relay) = *mode;
        previous = relay;
    }
    return modes;
}

StateFileRead readStateFile(const std::string &path) {
    StateFileRead read;
    const QString name = QFile::decodeName(path.c_str());
    std::string bytes;
    try {
        // A file longer than a state file can be is damaged: its first bytes tell as much.
        bytes = readRegularFile(path, MaxModeFileSize + 1);
    } catch (const FileAccessError &failure) {
        if (failure.missing())
            return read;
        read.problem = QStringLiteral("Could not read the state file %1; the mode is auto.").arg(name);
        return read;
    }
    const std::optional<HeldModes> modes =
        bytes.size() <= MaxModeFileSize ? parseStateFileText(bytes) : std::nullopt;
    if (!modes) {
        read.problem = QStringLiteral("The state file %1 is damaged; the mode is auto.").arg(name);
        return read;
    }
    read.modes = *modes;
    return read;
}

void writeStateFile(const HeldModes &modes, const std::string &path) {
    replaceFile(path, stateFileText(modes));
}

std::string modeFileText(const HeldMode &mode) {
    HeldModes modes;
    modes.relay(1) = mode;
    return stateFileText(modes);
}

ModeFileRead readModeFile(const std::string &path) {
    StateFileRead read = readStateFile(path);
    return {read.modes.relay(1), std::move(read.problem)};
}

void writeModeFile(const HeldMode &mode, const std::string &path) {
    replaceFile(path, modeFileText(mode));
}

} // namespace programmateur
