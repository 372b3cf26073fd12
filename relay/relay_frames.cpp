/*
 * Adds up a frame's leading bytes to get its checksum.
 */
#include "relay/relay_frames.h"

namespace programmateur {

unsigned char relayFrameChecksum(std::string_view firstThreeBytes) {
    unsigned sum = 0;
    // Bytes past the third are ignored; shorter input sums what it has, empty gives 0.
    for (char byte : firstThreeBytes.substr(0, 3))
        sum += static_cast<unsigned char>(byte);
    return static_cast<unsigned char>(sum & 0xFF);
}

} // namespace programmateur
