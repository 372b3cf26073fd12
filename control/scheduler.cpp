#include "control/scheduler.h"

#include "relay/relay_frames.h"
#include "relay/relay_link.h"
#include "schedule/schedule_table.h"
#include "time/time_text.h"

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

constexpr int SecondsPerDay = 24 * 60 * 60;

int secondOfDay(const TimeOfDay &time) {
    return (time.hour * 60 + time.minute) * 60 + time.second;
}

TimeOfDay timeOfDayAt(int secondOfDay) {
    return {secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

int dayModulo(int seconds) {
    return (seconds % SecondsPerDay + SecondsPerDay) % SecondsPerDay;
}

} // namespace

Scheduler::Scheduler(const ScheduleTable &table, RelayLink &link, const Clock &clock, const LocalZone &zone)
    : index_(table), link_(link), clock_(clock), zone_(zone) {}

std::string Scheduler::timeTextOfSecond(std::int64_t utcSecond) const {
    return timeText(zone_.localTimeOfDay(utcSecond), localeItems());
}

LocaleItems Scheduler::localeItems() const {
    const std::uint16_t packed = locale_.load(std::memory_order_relaxed);
    return {(packed & 0x100) != 0, static_cast<char>(packed & 0xFF)};
}

std::string Scheduler::timeTextNow() const {
    return timeTextOfSecond(floorDiv(clock_.wallMs(), 1000));
}

void Scheduler::setLocaleItems(const LocaleItems &locale) {
    locale_.store(static_cast<std::uint16_t>((locale.hourLeadingZero ? 0x100 : 0) |
                                             static_cast<unsigned char>(locale.timeSeparator)),
                  std::memory_order_relaxed);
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
            ref_ = timeTextOfSecond(second);
            const RelayState left = handleSecond(second, sending);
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

void Scheduler::handleTimeText(const std::string &timeText) {
    ref_ = timeText;
    try {
        walk(ref_, Sending::EachMatch, true);
    } catch (...) {
        handOnHistory();
        throw;
    }
    handOnHistory();
}

RelayState Scheduler::handleSecond(std::int64_t second, Sending sending) {
    const OverrideMode current = mode();
    if (current == OverrideMode::Auto)
        return walk(ref_, sending, true);
    // The table's matches under an override: looked for, so that a table that cannot be walked fails as
    // always and an until-next mode sees its end, but neither sent nor recorded.
    const RelayState table = walk(ref_, Sending::LastOnly, false);
    // The seconds up to the one the mode began in belong to the mode, also those a late tick handles after
    // it.
    if (table == RelayState::None || !isUntilNext(current) || second <= modeSince())
        return RelayState::None;
    setMode(OverrideMode::Auto, second);
    appendModeLine(second, OverrideMode::Auto);
    return walk(ref_, sending, true);
}

RelayState Scheduler::walk(const std::string &timeText, Sending sending, bool recordHistory) {
    RelayState last = RelayState::None;
    auto act = [&](RelayState command) {
        last = command;
        if (sending == Sending::EachMatch)
            send(command);
        if (recordHistory)
            append(timeText);
    };
    index_.find(timeText, found_);
    if (found_.columnCount < 2) {
        // Without end cells the walk fails at the first row with a start time, reading its end cell;
        // without any column, at the first start cell.
        const int n = found_.rowCount - 1;
        const int col = found_.columnCount;
        const int row = col == 0 ? std::min(n, 1) : found_.firstStartRow;
        if (row >= 1 && row <= n)
            throw CellIndexError(col, row);
        return last;
    }
    // The cells that equal the time text, in row order and the start cell before the end cell of a row:
    // the rows the walk of rows 1 to rowCount-1 would act on, in the order it would.
    for (const std::int32_t slot : found_.matchSlots)
        act(slot % 2 == 0 ? RelayState::On : RelayState::Off);
    return last;
}

RelayState Scheduler::resume() {
    const std::int64_t wallMs = clock_.wallMs();
    const std::int64_t elapsedMs = clock_.elapsedMs();
    // Looking back is no tick: lastTimeText keeps the time text of the last one.
    const std::optional<Switching> last = lastSwitching(floorDiv(wallMs, 1000));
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
    const std::optional<Switching> last = lastSwitching(upTo);
    const RelayState state = last ? last->state : RelayState::Off;
    if (state == relayState())
        return RelayState::None;
    send(state);
    return state;
}

std::optional<Switching> Scheduler::nextSwitching(std::int64_t fromSecond) const {
    return firstSwitching(fromSecond + 1, 1);
}

std::optional<Switching> Scheduler::lastSwitching(std::int64_t upToSecond) const {
    return firstSwitching(upToSecond, -1);
}

std::optional<Switching> Scheduler::firstSwitching(std::int64_t first, int step) const {
    const LocaleItems locale = localeItems();
    // Only a second written as a text of the table can switch: the walk looks up those seconds alone.
    const TimeTextIndex::Texts texts = index_.texts();
    // Without end cells no time switches: the tick fails instead.
    if (texts.columnCount < 2)
        return std::nullopt;
    std::vector<bool> written(SecondsPerDay);
    for (const std::string &text : texts.cellTexts)
        if (const std::optional<int> second = secondOfDayOfTimeText(text, locale))
            written[static_cast<std::size_t>(*second)] = true;
    TimeTextIndex::Found found;
    // The zone converts the two ends of each minute of the walk; where they lie as far apart on the
    // clock as in time, the seconds between are counted. An offset changes by whole minutes and never
    // twice in a minute, and a leap second shows as a repeated second: either makes the ends disagree,
    // and the zone then converts each second of that minute.
    constexpr int Block = 60;
    for (std::int64_t done = 0; done < MaxCatchUpSeconds; done += Block) {
        const std::int64_t from = first + done * step;
        const int count = static_cast<int>(std::min<std::int64_t>(Block, MaxCatchUpSeconds - done));
        const int start = secondOfDay(zone_.localTimeOfDay(from));
        const int end = secondOfDay(zone_.localTimeOfDay(from + std::int64_t{count - 1} * step));
        const bool counted = dayModulo(end - start) == dayModulo((count - 1) * step);
        for (int i = 0; i < count; ++i) {
            const std::int64_t second = from + std::int64_t{i} * step;
            const TimeOfDay time =
                counted ? timeOfDayAt(dayModulo(start + i * step)) : zone_.localTimeOfDay(second);
            if (!written[static_cast<std::size_t>(secondOfDay(time))])
                continue;
            index_.find(timeText(time, locale), found);
            if (found.columnCount < 2)
                return std::nullopt;
            if (!found.matchSlots.empty())
                return Switching{second, found.matchSlots.back() % 2 == 0 ? RelayState::On : RelayState::Off};
        }
    }
    return std::nullopt;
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
        const std::optional<Switching> next = nextSwitching(since);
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
    append(timeTextOfSecond(second) + modeLineTail(mode));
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
