#pragma once

#include "time/tick_timer.h"

namespace programmateur {

// A tick timer that ticks only when told to. Enabled from creation, as the real one.
class TFakeTimer final : public TTickTimer {
public:
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }

    // Delivers a tick, as the event loop would: only while enabled.
    void Fire() {
        if (enabled_ && OnTimer)
            OnTimer();
    }

private:
    bool enabled_ = true;
};

} // namespace programmateur
