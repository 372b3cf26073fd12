#pragma once

#include "relay/relay_link.h"
#include "time/clock.h"

#include <cstdint>
#include <string_view>

namespace programmateur {

// A board that takes every frame at once, and a clock that stands still: the scheduler's own cost alone.
class NullLink final : public RelayLink {
public:
    int writeFrame(std::string_view data) override { return static_cast<int>(data.size()); }
};

class FixedClock final : public Clock {
public:
    std::int64_t wallMs() const override { return 0; }
    std::int64_t elapsedMs() const override { return 0; }
};

} // namespace programmateur
