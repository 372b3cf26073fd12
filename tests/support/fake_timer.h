#pragma once

#include "time/scheduler_timer.h"

namespace programmateur {

// A scheduler timer that ticks only when told to. Enabled from creation, as the real one.
class TFakeTimer final : public TSchedulerTimer {
public:
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }

    // Delivers a tick, as the event loop would: only while enabled.
    void Fire() {
        if (enabled_)
            emit OnTimer();
    }

private:
    bool enabled_ = true;
};

} // namespace programmateur
