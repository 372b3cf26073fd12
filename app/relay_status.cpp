/*
 * Turns the scheduler's state and mode for a relay, together with the schedule's past and coming
 * switchings, into one line of status text. Both public functions end in statusPart, which tries
 * permanent override, until-next override and automatic mode in that order. Nothing is stored
 * here: the caller passes the current second, and every time in a line is worked out against it.
 */
#include "app/relay_status.h"

#include "control/schedule.h"
#include "control/scheduler.h"

#include <QStringList>

#include <optional>

namespace programmateur {

namespace {

// Any state but On reads as OFF, so the automatic branch of statusPart tests for None before it
// calls this.
QString stateName(RelayState state) {
    return state == RelayState::On ? QStringLiteral("ON") : QStringLiteral("OFF");
}

// Takes 1 for Monday to 7 for Sunday; any other number would index outside the array.
QString weekdayName(int isoWeekday) {
    static const char *const names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    return QString::fromLatin1(names[isoWeekday - 1]);
}

// The status of one relay, which the text names as `relay`.
QString statusPart(const Scheduler &scheduler, std::int64_t nowSecond, int relay, const QString &name,
                   std::int64_t lookSeconds) {
    const ScheduleQuery &schedule = scheduler.schedule();
    const auto timeText = [&](std::int64_t second) {
        return QString::fromStdString(schedule.timeTextOf(second));
    };
    // A time ahead, with its weekday where the time text alone would name an earlier one.
    const auto aheadText = [&](std::int64_t second) {
        // Strictly less: a switching exactly 24 hours ahead has the same time text as now, so it
        // gets its weekday.
        if (second - nowSecond < ScheduleQuery::LookSeconds)
            return timeText(second);
        return weekdayName(isoWeekdayOf(schedule.localDayOf(second))) + u' ' + timeText(second);
    };
    const RelayState state = scheduler.relayState(relay);
    const OverrideMode mode = scheduler.mode(relay);
    if (mode == OverrideMode::On || mode == OverrideMode::Off)
        return name + u' ' + stateName(state) + ", manual " + (mode == OverrideMode::On ? "ON" : "OFF") +
               " permanent";
    // The permanent modes have returned above, so what is left besides Auto is an until-next mode.
    if (mode != OverrideMode::Auto) {
        const std::optional<Switching> end =
            schedule.untilNextEnd(relay, scheduler.modeSince(relay), nowSecond);
        return name + u' ' + stateName(state) + ", manual " +
               (mode == OverrideMode::OnUntilNext ? "ON" : "OFF") +
               (end ? " until " + aheadText(end->utcSecond) : QStringLiteral(" until the table's next time"));
    }
    QString text;
    if (state == RelayState::None) {
        text = name + QStringLiteral(" not set yet");
    } else {
        text = name + u' ' + stateName(state);
        const std::optional<Switching> last = schedule.lastSwitching(relay, nowSecond);
        // Without the state comparison, "since" could name a switching that left the relay in the
        // other state.
        if (last && last->state == state) {
            const std::int64_t day = schedule.localDayOf(last->utcSecond);
            // Counts local days, not elapsed time: 22:00 seen at 06:00 the next morning is 8 hours
            // back, yet daysAgo is 1 and the text says yesterday.
            const std::int64_t daysAgo = schedule.localDayOf(nowSecond) - day;
            text += daysAgo <= 0   ? QStringLiteral(" since ")
                    : daysAgo == 1 ? QStringLiteral(" since yesterday ")
                                   : " since " + weekdayName(isoWeekdayOf(day)) + u' ';
            text += timeText(last->utcSecond);
        }
    }
    // The query is not given lookSeconds, which only words the case without a result: a week's
    // look gives 7 days.
    if (const std::optional<Switching> next = schedule.nextSwitching(relay, nowSecond))
        text += ", next " + stateName(next->state) + " at " + aheadText(next->utcSecond);
    else if (lookSeconds > ScheduleQuery::LookSeconds)
        text += QStringLiteral(", no switching in the next %1 days")
                    .arg(lookSeconds / ScheduleQuery::LookSeconds);
    else
        text += QStringLiteral(", no switching in the next 24 hours");
    return text;
}

} // namespace

QString relayStatusText(const Scheduler &scheduler, std::int64_t nowSecond, int relay,
                        std::int64_t lookSeconds) {
    return statusPart(scheduler, nowSecond, relay, QStringLiteral("relay"), lookSeconds);
}

QString relaysStatusText(const Scheduler &scheduler, const Schedule &schedule, std::int64_t nowSecond) {
    const std::vector<int> relays = schedule.relays();
    const auto lookOf = [&](int relay) {
        return schedule.hasDays(relay) ? Schedule::WeekLookSeconds : ScheduleQuery::LookSeconds;
    };
    // An empty list also takes this path, so the status is never an empty text.
    if (relays.size() <= 1)
        return relayStatusText(scheduler, nowSecond, 1, lookOf(1));
    QStringList parts;
    for (const int relay : relays)
        parts << statusPart(scheduler, nowSecond, relay, "relay " + QString::number(relay), lookOf(relay));
    return parts.join(QStringLiteral("; "));
}

} // namespace programmateur
