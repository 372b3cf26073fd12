#include "app/relay_status.h"

#include "control/scheduler.h"

#include <optional>

namespace programmateur {

namespace {

QString stateName(RelayState state) {
    return state == RelayState::On ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

QString relayStatusText(const Scheduler &scheduler, std::int64_t nowSecond) {
    const ScheduleQuery &schedule = scheduler.schedule();
    const auto timeText = [&](std::int64_t second) {
        return QString::fromStdString(schedule.timeTextOf(second));
    };
    const RelayState state = scheduler.relayState();
    const OverrideMode mode = scheduler.mode();
    if (mode == OverrideMode::On || mode == OverrideMode::Off)
        return "relay " + stateName(state) + ", manual " + (mode == OverrideMode::On ? "ON" : "OFF") +
               " permanent";
    if (mode != OverrideMode::Auto) {
        const std::optional<Switching> end = schedule.untilNextEnd(1, scheduler.modeSince(), nowSecond);
        return "relay " + stateName(state) + ", manual " +
               (mode == OverrideMode::OnUntilNext ? "ON" : "OFF") +
               (end ? " until " + timeText(end->utcSecond) : QStringLiteral(" until the table's next time"));
    }
    QString text;
    if (state == RelayState::None) {
        text = QStringLiteral("relay not set yet");
    } else {
        text = "relay " + stateName(state);
        const std::optional<Switching> last = schedule.lastSwitching(1, nowSecond);
        if (last && last->state == state)
            text +=
                (schedule.localDayOf(last->utcSecond) < schedule.localDayOf(nowSecond) ? " since yesterday "
                                                                                       : " since ") +
                timeText(last->utcSecond);
    }
    if (const std::optional<Switching> next = schedule.nextSwitching(1, nowSecond))
        text += ", next " + stateName(next->state) + " at " + timeText(next->utcSecond);
    else
        text += QStringLiteral(", no switching in the next 24 hours");
    return text;
}

} // namespace programmateur
