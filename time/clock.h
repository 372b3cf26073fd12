#pragma once

#include <cstdint>

namespace programmateur {

// The two clocks the scheduler reads. Injected so that tests can run whole days, late ticks and clock
// changes in a moment.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time: milliseconds since 1970-01-01 00:00 UTC. The user may set it.
    virtual std::int64_t wallMs() const = 0;
    // Milliseconds that really passed since some fixed point, suspend included; never set.
    virtual std::int64_t elapsedMs() const = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t wallMs() const override;
    std::int64_t elapsedMs() const override;
};

// The machine's clocks, shared by the whole program.
const Clock &systemClock();

// Floor division, so that times before 1970 fall in the right second.
constexpr std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace programmateur
