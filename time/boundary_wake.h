#pragma once

#include "time/clock.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace programmateur {

// What wakes the second timer: one shot at the next boundary of a period of the wall clock, aimed again
// after each.
class BoundaryWake : public QObject {
    Q_OBJECT

public:
    // Aims at the next boundary after now, in place of any shot armed or due.
    virtual void arm() = 0;

signals:
    // The armed boundary has come, or the wall clock was set while armed.
    void shot();
};

// A Qt timer aimed by clock; portable.
std::unique_ptr<BoundaryWake> makeQtBoundaryWake(const Clock &clock, std::chrono::milliseconds period);

// A kernel timer on the system's wall clock that also reports a setting of the clock; null where the
// system gives none.
std::unique_ptr<BoundaryWake> makeKernelBoundaryWake(std::chrono::milliseconds period);

} // namespace programmateur
