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
        if (clockSet)
            for (RelaySlot &relay : slots_)
                if (isUntilNext(relay.mode.load(std::memory_order_relaxed)) &&
                    relay.modeSince.load(std::memory_order_relaxed) >= now)
                    relay.modeSince.store(now - 1, std::memory_order_relaxed);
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
    RelayStates last;
    last.fill(RelayState::None);
    std::exception_ptr failure;
    for (std::int64_t second = first; second <= now; ++second) {
        lastSecond_ = second;
        try {
            lastTimeText_ = schedule_.timeTextOf(second);
            handleDueSecond(second, sending, last);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (history_.size() >= HistoryBatchLines)
            handOnHistory();
    }
    if (sending == Sending::LastOnly)
        for (int relay = 1; relay <= MaxRelays; ++relay)
            send(last[static_cast<std::size_t>(relay - 1)], relay);
    handOnHistory();
    if (failure)
        std::rethrow_exception(failure);
}

void Scheduler::walkSecond(std::int64_t utcSecond) {
    lastTimeText_ = schedule_.timeTextOf(utcSecond);
    std::exception_ptr failure;
    try {
        schedule_.switchingsAt(utcSecond, commands_);
    } catch (...) {
        // The switchings of the tables that can be read are sent all the same.
        failure = std::current_exception();
    }
    for (const RelayCommand &command : commands_) {
        send(command.state, command.relay);
        append(lineOf(lastTimeText_, command.relay));
    }
    handOnHistory();
    if (failure)
        std::rethrow_exception(failure);
}

void Scheduler::handleDueSecond(std::int64_t second, Sending sending, RelayStates &states) {
    std::exception_ptr failure;
    try {
        schedule_.switchingsAt(second, commands_);
    } catch (...) {
        // A table that cannot be read fails the second once the others' switchings are handled.
        failure = std::current_exception();
    }
    // An until-next mode ends at the first switching of its relay after the second it began in; the
    // seconds up to that one belong to the mode, also those a late tick handles after it.
    for (const RelayCommand &command : commands_) {
        const OverrideMode current = mode(command.relay);
        if (isUntilNext(current) && second > modeSince(command.relay)) {
            setMode(OverrideMode::Auto, second, command.relay);
            appendModeLine(second, OverrideMode::Auto, command.relay);
        }
    }
    // The switchings of relays in Auto act; those under an override are neither sent nor recorded.
    for (const RelayCommand &command : commands_) {
        if (mode(command.relay) != OverrideMode::Auto)
            continue;
        states.at(static_cast<std::size_t>(command.relay - 1)) = command.state;
        if (sending == Sending::EachMatch)
            send(command.state, command.relay);
        append(lineOf(lastTimeText_, command.relay));
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::string Scheduler::lineOf(const std::string &timeText, int relay) const {
    if (schedule_.relays().size() < 2)
        return timeText;
    return timeText + " relay " + std::to_string(relay);
}

std::vector<RelayCommand> Scheduler::resume() {
    const std::int64_t wallMs = clock_.wallMs();
    const std::int64_t elapsedMs = clock_.elapsedMs();
    const std::int64_t now = floorDiv(wallMs, 1000);
    std::vector<RelayCommand> sent;
    // Looking back is no tick: lastTimeText keeps the time text of the last one.
    for (const int relay : schedule_.relays()) {
        if (mode(relay) != OverrideMode::Auto)
            continue;
        const std::optional<Switching> last = schedule_.lastSwitching(relay, now);
        const RelayState state = last ? last->state : RelayState::None;
        send(state, relay);
        sent.push_back({relay, state});
    }
    markHandled(wallMs, elapsedMs);
    return sent;
}

RelayState Scheduler::reconcile() {
    const std::int64_t upTo = lastSecond_ ? *lastSecond_ : floorDiv(clock_.wallMs(), 1000);
    RelayState first = RelayState::None;
    for (const int relay : schedule_.relays()) {
        // An override holds whatever the table says.
        if (mode(relay) != OverrideMode::Auto)
            continue;
        const std::optional<Switching> last = schedule_.lastSwitching(relay, upTo);
        const RelayState state = last ? last->state : RelayState::Off;
        if (state == relayState(relay))
            continue;
        send(state, relay);
        if (relay == 1)
            first = state;
    }
    return first;
}

void Scheduler::markHandled(std::int64_t wallMs, std::int64_t elapsedMs) {
    lastSecond_ = floorDiv(wallMs, 1000);
    lastWallMs_ = wallMs;
    lastElapsedMs_ = elapsedMs;
}

void Scheduler::holdMode(OverrideMode mode, std::int64_t sinceSecond, int relay) {
    setMode(mode, sinceSecond, relay);
}

void Scheduler::changeMode(OverrideMode mode, int relay) {
    const std::int64_t now = floorDiv(clock_.wallMs(), 1000);
    setMode(mode, now, relay);
    if (mode == OverrideMode::Auto) {
        const std::int64_t wallMs = clock_.wallMs();
        const std::optional<Switching> last = schedule_.lastSwitching(relay, floorDiv(wallMs, 1000));
        send(last ? last->state : RelayState::Off, relay);
        // The look back covered the seconds up to now: the next tick goes on from the next second.
        markHandled(wallMs, clock_.elapsedMs());
    } else {
        send(stateOfMode(mode), relay);
    }
    appendModeLine(now, mode, relay);
    handOnHistory();
}

std::vector<int> Scheduler::startMode() {
    const std::int64_t now = floorDiv(clock_.wallMs(), 1000);
    std::vector<int> held;
    for (const int relay : schedule_.relays()) {
        const OverrideMode current = mode(relay);
        if (current == OverrideMode::Auto)
            continue;
        if (isUntilNext(current)) {
            // A mode that began after now began now: the clock was set back meanwhile.
            const std::int64_t since = std::min(modeSince(relay), now);
            const std::optional<Switching> next = schedule_.nextSwitching(relay, since);
            if (next && next->utcSecond <= now) {
                setMode(OverrideMode::Auto, now, relay);
                appendModeLine(now, OverrideMode::Auto, relay);
                continue;
            }
            slot(relay).modeSince.store(since, std::memory_order_relaxed);
        }
        send(stateOfMode(current), relay);
        held.push_back(relay);
    }
    handOnHistory();
    return held;
}

void Scheduler::setMode(OverrideMode mode, std::int64_t sinceSecond, int relay) {
    slot(relay).mode.store(mode, std::memory_order_relaxed);
    slot(relay).modeSince.store(sinceSecond, std::memory_order_relaxed);
    emit modeChanged(relay, mode, sinceSecond);
}

void Scheduler::appendModeLine(std::int64_t second, OverrideMode mode, int relay) {
    append(lineOf(schedule_.timeTextOf(second), relay) + modeLineTail(mode));
}

void Scheduler::send(RelayState state, int relay) {
    if (state == RelayState::None)
        return;
    link_.writeFrame(relayFrame(relay, state == RelayState::On));
    setRelayState(state, relay);
}

void Scheduler::setRelayState(RelayState state, int relay) {
    slot(relay).state.store(state, std::memory_order_relaxed);
    emit relayStateChanged(relay, state);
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
