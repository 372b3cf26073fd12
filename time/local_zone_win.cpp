#include "time/local_zone.h"

namespace programmateur {

// The C runtime of Windows keeps the zone it read first; a change is not followed there.
struct TLocalZone::TState {};

TLocalZone::TLocalZone() = default;

TLocalZone::~TLocalZone() = default;

bool TLocalZone::Refresh() noexcept {
    return false;
}

std::tm TLocalZone::LocalCalendarTime(std::time_t t) const {
    std::tm local{};
    const std::lock_guard lock(mutex_);
    localtime_s(&local, &t);
    return local;
}

} // namespace programmateur
