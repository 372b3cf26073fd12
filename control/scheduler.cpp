#include "control/scheduler.h"

#include "relay/relay_frames.h"
#include "relay/relay_link.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace programmateur {

namespace {

// What a change of mode did, after the time text in its line of the history.
const char *modeLineTail(OverrideMode mode) {
    switch (mode) {
    case OverrideMode::Auto:
        return " auto";
    case OverrideMode::OnUntilNext:
        return " manual ON until next";
    case OverrideMode::OffUntilNext:
        return " manual OFF until next";
    case OverrideMode::On:
        return " manual ON permanent";
    case OverrideMode::Off:
        return " manual OFF permanent";
    }
    return "";
}

bool isUntilNext(OverrideMode mode) {
    return mode == OverrideMode::OnUntilNext || mode == OverrideMode::OffUntilNext;
}

// The relay state an override keeps; None for Auto.
RelayState stateOfMode(OverrideMode mode) {
    switch (mode) {
    case OverrideMode::On:
    case OverrideMode::OnUntilNext:
        return RelayState::On;
    case OverrideMode::Off:
    case OverrideMode::OffUntilNext:
        return RelayState::Off;
    case OverrideMode::Auto:
        break;
    }
    return RelayState::None;
}

} // namespace

Scheduler::Scheduler(const ScheduleQuery &schedule, RelayLink &link, const Clock &clock)
    : schedule_(schedule), link_(link), clock_(clock) {}

std::string Scheduler::timeTextNow() const {
    return schedule_.timeTextOf(floorDiv(clock_.wallMs(), 1000));
}

void Scheduler::restart() {
    lastSecond_.reset();
}

void Scheduler::tick() {
    const std::int64_t wallMs = clock_.wallMs();
    const std::int64_t elapsedMs = clock_.elapsedMs();
    const std::int64_t now = floorDiv(wallMs, 1000);

    std::int64_t first = now;
    if (lastSecond_) {
        // How far the wall clock moved beyond the time that really passed, either way.
        const std::int64_t step = (wallMs - lastWallMs_) - (elapsedMs - lastElapsedMs_);
        const bool clockSet = step > ClockStepToleranceMs || step < -ClockStepToleranceMs;
        // This second comes after an until-next mode began, whatever the clock now says: set back, the
        // clock repeats times that act again, and the first of them ends the mode.
        if (clockSet && isUntilNext(mode()) && modeSince() >= now)
            modeSince_.store(now - 1, std::memory_order_relaxed);
        if (!clockSet) {
            // After a small step back the seconds already handled are not handled again.
            first = std::max(*lastSecond_ + 1, now - MaxCatchUpSeconds + 1);
        }
    }
    lastWallMs_ = wallMs;
    lastElapsedMs_ = elapsedMs;
    if (first > now)
        return;

    const Sending sending = first == now ? Sending::EachMatch : Sending::LastOnly;
    RelayState last = RelayState::None;
    std::exception_ptr failure;
    for (std::int64_t second = first; second <= now; ++second) {
        lastSecond_ = second;
        try {
            lastTimeText_ = schedule_.timeTextOf(second);
            const RelayState left = handleDueSecond(second, sending);
            if (left != RelayState::None)
                last = left;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (history_.size() >= HistoryBatchLines)
            handOnHistory();
    }
    if (sending == Sending::LastOnly)
        send(last);
    handOnHistory();
    if (failure)
        std::rethrow_exception(failure);
}

void Scheduler::walkSecond(std::int64_t utcSecond) {
    lastTimeText_ = schedule_.timeTextOf(utcSecond);
    try {
        walk(utcSecond, Sending::EachMatch, true);
    } catch (...) {
        handOnHistory();
        throw;
    }
    handOnHistory();
}

RelayState Scheduler::handleDueSecond(std::int64_t second, Sending sending) {
    const OverrideMode current = mode();
    if (current == OverrideMode::Auto)
        return walk(second, sending, true);
    // The table's matches under an override: looked for, so that a table that cannot be walked fails as
    // always and an until-next mode sees its end, but neither sent nor recorded.
    const RelayState table = walk(second, Sending::LastOnly, false);
    // The seconds up to the one the mode began in belong to the mode, also those a late tick handles after
    // it.
    if (table == RelayState::None || !isUntilNext(current) || second <= modeSince())
        return RelayState::None;
    setMode(OverrideMode::Auto, second);
    appendModeLine(second, OverrideMode::Auto);
    return walk(second, sending, true);
}

RelayState Scheduler::walk(std::int64_t second, Sending sending, bool recordHistory) {
    schedule_.switchingsAt(second, commands_);
    RelayState last = RelayState::None;
    for (const RelayCommand &command : commands_) {
        last = command.state;
        if (sending == Sending::EachMatch)
            send(command.state);
        if (recordHistory)
            append(lastTimeText_);
    }
    return last;
}

RelayState Scheduler::resume() {
    const std::int64_t wallMs = clock_.wallMs();
    const std::int64_t elapsedMs = clock_.elapsedMs();
    // Looking back is no tick: lastTimeText keeps the time text of the last one.
    const std::optional<Switching> last = schedule_.lastSwitching(1, floorDiv(wallMs, 1000));
    markHandled(wallMs, elapsedMs);
    if (!last)
        return RelayState::None;
    send(last->state);
    return last->state;
}

RelayState Scheduler::reconcile() {
    // An override holds whatever the table says.
    if (mode() != OverrideMode::Auto)
        return RelayState::None;
    const std::int64_t upTo = lastSecond_ ? *lastSecond_ : floorDiv(clock_.wallMs(), 1000);
    const std::optional<Switching> last = schedule_.lastSwitching(1, upTo);
    const RelayState state = last ? last->state : RelayState::Off;
    if (state == relayState())
        return RelayState::None;
    send(state);
    return state;
}

void Scheduler::markHandled(std::int64_t wallMs, std::int64_t elapsedMs) {
    lastSecond_ = floorDiv(wallMs, 1000);
    lastWallMs_ = wallMs;
    lastElapsedMs_ = elapsedMs;
}

void Scheduler::holdMode(OverrideMode mode, std::int64_t sinceSecond) {
    setMode(mode, sinceSecond);
}

void Scheduler::changeMode(OverrideMode mode) {
    const std::int64_t now = floorDiv(clock_.wallMs(), 1000);
    setMode(mode, now);
    if (mode == OverrideMode::Auto) {
        if (resume() == RelayState::None)
            send(RelayState::Off);
    } else {
        send(stateOfMode(mode));
    }
    appendModeLine(now, mode);
    handOnHistory();
}

bool Scheduler::startMode() {
    const OverrideMode current = mode();
    if (current == OverrideMode::Auto)
        return false;
    const std::int64_t now = floorDiv(clock_.wallMs(), 1000);
    if (isUntilNext(current)) {
        // A mode that began after now began now: the clock was set back meanwhile.
        const std::int64_t since = std::min(modeSince(), now);
        const std::optional<Switching> next = schedule_.nextSwitching(1, since);
        if (next && next->utcSecond <= now) {
            setMode(OverrideMode::Auto, now);
            appendModeLine(now, OverrideMode::Auto);
            handOnHistory();
            return false;
        }
        modeSince_.store(since, std::memory_order_relaxed);
    }
    send(stateOfMode(current));
    return true;
}

void Scheduler::setMode(OverrideMode mode, std::int64_t sinceSecond) {
    mode_.store(mode, std::memory_order_relaxed);
    modeSince_.store(sinceSecond, std::memory_order_relaxed);
    emit modeChanged(mode, sinceSecond);
}

void Scheduler::appendModeLine(std::int64_t second, OverrideMode mode) {
    append(schedule_.timeTextOf(second) + modeLineTail(mode));
}

void Scheduler::send(RelayState state) {
    switch (state) {
    case RelayState::On:
        link_.writeFrame(RelayOnFrame);
        break;
    case RelayState::Off:
        link_.writeFrame(RelayOffFrame);
        break;
    case RelayState::None:
        return;
    }
    setRelayState(state);
}

void Scheduler::setRelayState(RelayState state) {
    relayState_.store(state, std::memory_order_relaxed);
    emit relayStateChanged(state);
}

void Scheduler::append(const std::string &line) {
    history_.append(QString::fromStdString(line));
}

void Scheduler::handOnHistory() {
    if (history_.isEmpty())
        return;
    emit historyAppended(std::exchange(history_, {}));
}

} // namespace programmateur
