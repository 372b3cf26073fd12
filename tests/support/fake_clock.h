#pragma once

#include "time/clock.h"

namespace programmateur {

// A clock that moves only when told to.
class TFakeClock final : public TClock {
public:
    std::int64_t WallMs() const override { return wallMs; }
    std::int64_t ElapsedMs() const override { return elapsedMs; }

    // Time passes: both clocks move.
    void Advance(std::int64_t ms) {
        wallMs += ms;
        elapsedMs += ms;
    }
    // The user sets the wall clock: only it moves.
    void SetWall(std::int64_t ms) { wallMs = ms; }

    std::int64_t wallMs = 0;
    std::int64_t elapsedMs = 1'000'000;
};

} // namespace programmateur
