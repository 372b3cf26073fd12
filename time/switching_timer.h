#pragma once

#include <QObject>

namespace programmateur {

// The timer of the switchings as the run control drives it: the run control's start() enables it and its
// stop() disables it, and the run state is whether it is enabled; tests stand in a timer of their own that
// ticks when told to. Setting it enabled acts only on a change; enabling restarts the timer, and disabling
// takes effect at once, also for a tick that is due but not yet delivered.
class SwitchingTimer : public QObject {
    Q_OBJECT

public:
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

signals:
    // A boundary of the period has come, in either run state; it comes before the tick of that boundary.
    void secondBegan();
    // A tick, only while enabled.
    void timeout();
};

} // namespace programmateur
