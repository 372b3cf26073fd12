/*
 * Describes the relay at a given second in one line of English. The scheduler's mode picks the
 * form: manual for good, manual until the table's next time, or automatic with the last and next
 * switching. Everything is asked of the scheduler anew on each call.
 */
#include "control/relay_status.h"

#include "control/scheduler.h"

#include <algorithm>
#include <optional>

namespace programmateur {

namespace {

QString StateName(TRelayState state) {
    // None would read as OFF too, so the automatic form words that state itself.
    return state == TRelayState::On ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

QString RelayStatusText(const TScheduler &scheduler, std::int64_t nowSecond) {
    const auto timeText = [&](std::int64_t second) {
        return QString::fromStdString(scheduler.TimeTextOfSecond(second));
    };
    const TRelayState state = scheduler.RelayState();
    const TOverrideMode mode = scheduler.Mode();
    if (mode == TOverrideMode::On || mode == TOverrideMode::Off)
        return "relay " + StateName(state) + ", manual " + (mode == TOverrideMode::On ? "ON" : "OFF") +
               " permanent";
    // With a mode begun at second 1000 and nowSecond at 990, as after the clock was set back, the
    // search starts from 1000.
    if (mode != TOverrideMode::Auto) {
        // The mode ends at the table's first time after the second it began in.
        const std::optional<TSwitching> end =
            scheduler.NextSwitching(std::max(nowSecond, scheduler.ModeSince()));
        return "relay " + StateName(state) + ", manual " +
               (mode == TOverrideMode::OnUntilNext ? "ON" : "OFF") +
               (end ? " until " + timeText(end->UtcSecond) : QStringLiteral(" until the table's next time"));
    }
    QString text;
    if (state == TRelayState::None) {
        text = QStringLiteral("relay not set yet");
    } else {
        text = "relay " + StateName(state);
        const std::optional<TSwitching> last = scheduler.LastSwitching(nowSecond);
        // The time is given only when the table's last switching agrees with the present state;
        // otherwise it would not explain that state.
        if (last && last->State == state)
            text += " since " + timeText(last->UtcSecond);
    }
    if (const std::optional<TSwitching> next = scheduler.NextSwitching(nowSecond))
        text += ", next " + StateName(next->State) + " at " + timeText(next->UtcSecond);
    else
        text += QStringLiteral(", no switching in the next 24 hours");
    return text;
}

} // namespace programmateur
