#pragma once

#include "control/override_mode.h"
#include "schedule/schedule_file.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace programmateur {

// The file that keeps the relays' modes across restarts, in the working directory beside the schedule
// files. Its first line is relay 1's mode: the mode's text, followed for an until-next mode by a blank
// and the UTC second it began in (seconds since 1970), so that a restart after the table's next time
// returns to Auto: "off\n", "on-until-next 1781512800\n". Then comes one line for each other relay whose
// mode is not Auto, in the relays' order: "relay K " and the same text, as "relay 3 on\n". A relay
// without a line is in Auto, so that a file with only relay 1 in a mode is that one line.
inline constexpr const char *ModeFileName = "programmateur.state";

struct HeldMode {
    OverrideMode mode = OverrideMode::Auto;
    std::int64_t sinceUtcSecond = 0;
    friend bool operator==(const HeldMode &, const HeldMode &) = default;
};

// The held mode of each relay of the board, relays 1 to MaxRelays; every relay in Auto at first. A plain
// value.
class HeldModes {
public:
    HeldModes() = default;

    // number must be 1 to MaxRelays.
    HeldMode &relay(int number) { return modes_.at(static_cast<std::size_t>(number - 1)); }
    const HeldMode &relay(int number) const { return modes_.at(static_cast<std::size_t>(number - 1)); }

    friend bool operator==(const HeldModes &, const HeldModes &) = default;

private:
    std::array<HeldMode, MaxRelays> modes_{};
};

// The text of the file for the modes of every relay; the second is written only for an until-next mode.
std::string stateFileText(const HeldModes &modes);
// The modes of a file's text, exactly as stateFileText writes it, each line ending in LF or CR LF; nothing
// for any other text.
std::optional<HeldModes> parseStateFileText(std::string_view text);

// What reading the file found: the modes, and a sentence for the log when the file could not be used;
// every relay is then in Auto. No file at all is the usual case of a program without an override kept:
// Auto, with no sentence.
struct StateFileRead {
    HeldModes modes;
    QString problem;
};
StateFileRead readStateFile(const std::string &path = ModeFileName);

// Replaces the file atomically. Throws FileAccessError when it could not be written.
void writeStateFile(const HeldModes &modes, const std::string &path = ModeFileName);

// Relay 1's part of the file, for the code that drives relay 1 alone. The text of the file when relay 1
// has the mode and every other relay is in Auto: one line.
std::string modeFileText(const HeldMode &mode);

// The file read as readStateFile reads it, relay 1's mode alone.
struct ModeFileRead {
    HeldMode mode;
    QString problem;
};
ModeFileRead readModeFile(const std::string &path = ModeFileName);

// Writes the file for relay 1 in the mode and every other relay in Auto, as writeStateFile does.
void writeModeFile(const HeldMode &mode, const std::string &path = ModeFileName);

} // namespace programmateur
