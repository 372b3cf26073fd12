#pragma once

#include "time/switching_timer.h"

namespace programmateur {

// A scheduler timer that ticks only when told to. Enabled from creation, as the real one.
class FakeTimer final : public SwitchingTimer {
public:
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

    // A boundary comes, as the event loop would deliver it: secondBegan, then the tick while enabled.
    void fire() {
        emit secondBegan();
        if (enabled_)
            emit timeout();
    }

private:
    bool enabled_ = true;
};

} // namespace programmateur
