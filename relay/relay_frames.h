#pragma once

#include <string_view>

namespace programmateur {

// The two commands of the relay board: start marker A0, relay 1, state, then the low byte of the sum of
// the three bytes before it. They are bytes, sent exactly as they stand.
inline constexpr std::string_view RelayOnFrame{"\xA0\x01\x01\xA2", 4};
inline constexpr std::string_view RelayOffFrame{"\xA0\x01\x00\xA1", 4};

// The checksum byte the board expects after the first three bytes of a frame.
unsigned char relayFrameChecksum(std::string_view firstThreeBytes);

} // namespace programmateur
