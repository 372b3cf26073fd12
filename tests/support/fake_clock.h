#pragma once

#include "time/clock.h"

namespace programmateur {

// A clock that moves only when told to.
class FakeClock final : public Clock {
public:
    std::int64_t wallMs() const override { return wall; }
    std::int64_t elapsedMs() const override { return elapsed; }

    // Time passes: both clocks move.
    void advance(std::int64_t ms) {
        wall += ms;
        elapsed += ms;
    }
    // The user sets the wall clock: only it moves.
    void setWall(std::int64_t ms) { wall = ms; }

    // Milliseconds of each clock.
    std::int64_t wall = 0;
    std::int64_t elapsed = 1'000'000;
};

} // namespace programmateur
