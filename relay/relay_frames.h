#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace programmateur {

// The commands of the relay board. A frame is four bytes, sent exactly as they stand: the start marker
// A0, the relay number 1 to 8, the state 01 (on) or 00 (off), and the checksum, the low byte of the sum of
// the three bytes before it. Everything here is computed at compile time where its arguments are
// constants.

inline constexpr std::size_t RelayFrameSize = 4;
inline constexpr unsigned char RelayFrameStart = 0xA0;
inline constexpr int FirstRelay = 1;
inline constexpr int LastRelay = 8;

// What a valid frame commands: the relay it switches and whether it switches it on.
struct FrameCommand {
    int relay = FirstRelay;
    bool on = false;

    friend constexpr bool operator==(const FrameCommand &, const FrameCommand &) = default;
};

// The checksum byte that follows the first three bytes of a frame.
constexpr unsigned char relayFrameChecksum(std::string_view firstThreeBytes) {
    unsigned sum = 0;
    for (const char byte : firstThreeBytes.substr(0, 3))
        sum += static_cast<unsigned char>(byte);
    return static_cast<unsigned char>(sum & 0xFF);
}

namespace relay_frames_detail {

using Frame = std::array<char, RelayFrameSize>;

// Every frame there is, relay by relay, OFF before ON: the storage of the views that relayFrame gives.
inline constexpr std::size_t FrameCount = 2 * static_cast<std::size_t>(LastRelay - FirstRelay + 1);

constexpr std::size_t indexOf(int relay, bool on) {
    return 2 * static_cast<std::size_t>(relay - FirstRelay) + (on ? 1U : 0U);
}

constexpr Frame build(int relay, bool on) {
    Frame frame{static_cast<char>(RelayFrameStart), static_cast<char>(relay), static_cast<char>(on ? 1 : 0),
                0};
    frame[3] = static_cast<char>(relayFrameChecksum({frame.data(), 3}));
    return frame;
}

constexpr std::array<Frame, FrameCount> buildAll() {
    std::array<Frame, FrameCount> frames{};
    for (int relay = FirstRelay; relay <= LastRelay; ++relay)
        for (const bool on : {false, true})
            frames[indexOf(relay, on)] = build(relay, on);
    return frames;
}

inline constexpr std::array<Frame, FrameCount> AllFrames = buildAll();

} // namespace relay_frames_detail

// The frame that switches relay on or off, as the byte string a link writes; it stays valid for the whole
// run. A relay number outside 1 to 8 throws std::out_of_range (in a constant expression, fails to compile).
constexpr std::string_view relayFrame(int relay, bool on) {
    if (relay < FirstRelay || relay > LastRelay)
        throw std::out_of_range("relay number outside 1 to 8");
    const auto &frame = relay_frames_detail::AllFrames[relay_frames_detail::indexOf(relay, on)];
    return {frame.data(), frame.size()};
}

// The command of bytes when they are exactly one valid frame; nothing when they are not: another length,
// another start marker, a relay outside 1 to 8, a state other than 00 and 01, or a wrong checksum.
constexpr std::optional<FrameCommand> parseRelayFrame(std::string_view bytes) {
    if (bytes.size() != RelayFrameSize)
        return std::nullopt;
    const int relay = static_cast<unsigned char>(bytes[1]);
    const auto state = static_cast<unsigned char>(bytes[2]);
    if (relay < FirstRelay || relay > LastRelay || state > 1)
        return std::nullopt;
    const FrameCommand command{relay, state == 1};
    if (bytes != relayFrame(command.relay, command.on))
        return std::nullopt;
    return command;
}

// The two frames the program sends: relay 1 on (A0 01 01 A2) and off (A0 01 00 A1).
inline constexpr std::string_view RelayOnFrame = relayFrame(1, true);
inline constexpr std::string_view RelayOffFrame = relayFrame(1, false);

} // namespace programmateur
