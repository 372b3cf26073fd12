#pragma once

#include <functional>

namespace programmateur {

// A timer with the toolkit's semantics, as the run control drives it: setting Enabled acts only on a
// change, enabling restarts the timer, and disabling takes effect at once, also for a tick that is due
// but not yet delivered.
class TTickTimer {
public:
    virtual ~TTickTimer() = default;

    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;

    // Runs on every tick; it must not throw.
    std::function<void()> OnTimer;
};

} // namespace programmateur
