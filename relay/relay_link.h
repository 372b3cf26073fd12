#pragma once

#include <string_view>

namespace programmateur {

// Where the relay commands go: writeFrame() hands over one whole frame and returns its length whatever
// became of the bytes; it never throws and never reports a failure to its caller.
class RelayLink {
public:
    virtual ~RelayLink() = default;
    virtual int writeFrame(std::string_view data) = 0;
};

} // namespace programmateur
