#pragma once

#include "control/override_mode.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace programmateur {

// The file that keeps the mode across restarts, in the working directory beside the schedule file. It
// holds one line: the mode's text, followed for an until-next mode by a blank and the UTC second it began
// in (seconds since 1970), so that a restart after the table's next time returns to Auto:
// "off\n", "on-until-next 1781512800\n".
inline constexpr const char *ModeFileName = "programmateur.state";

struct HeldMode {
    OverrideMode mode = OverrideMode::Auto;
    std::int64_t sinceUtcSecond = 0;
    friend bool operator==(const HeldMode &, const HeldMode &) = default;
};

// The text of the file for a mode; the second is written only for an until-next mode.
std::string modeFileText(const HeldMode &mode);
// The mode of a file's text, exactly as modeFileText writes it (a line end of CR LF too); nothing for
// any other text.
std::optional<HeldMode> parseModeFileText(std::string_view text);

// What reading the file found: the mode, and a sentence for the log when the file could not be used; the
// mode is then Auto. No file at all is the usual case of a program without an override kept: Auto, with
// no sentence.
struct ModeFileRead {
    HeldMode mode;
    QString problem;
};
ModeFileRead readModeFile(const std::string &path = ModeFileName);

// Replaces the file atomically. Throws FileAccessError when it could not be written.
void writeModeFile(const HeldMode &mode, const std::string &path = ModeFileName);

} // namespace programmateur
