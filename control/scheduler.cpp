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
const char *ModeLineTail(TOverrideMode mode) {
    switch (mode) {
    case TOverrideMode::Auto:
        return " auto";
    case TOverrideMode::OnUntilNext:
        return " manual ON until next";
    case TOverrideMode::OffUntilNext:
        return " manual OFF until next";
    case TOverrideMode::On:
        return " manual ON permanent";
    case TOverrideMode::Off:
        return " manual OFF permanent";
    }
    return "";
}

bool IsUntilNext(TOverrideMode mode) {
    return mode == TOverrideMode::OnUntilNext || mode == TOverrideMode::OffUntilNext;
}

// The relay state an override keeps; None for Auto.
TRelayState StateOfMode(TOverrideMode mode) {
    switch (mode) {
    case TOverrideMode::On:
    case TOverrideMode::OnUntilNext:
        return TRelayState::On;
    case TOverrideMode::Off:
    case TOverrideMode::OffUntilNext:
        return TRelayState::Off;
    case TOverrideMode::Auto:
        break;
    }
    return TRelayState::None;
}

constexpr int SecondsPerDay = 24 * 60 * 60;

int SecondOfDay(const TTimeOfDay &time) {
    return (time.Hour * 60 + time.Minute) * 60 + time.Second;
}

TTimeOfDay TimeOfDayAt(int secondOfDay) {
    return {secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60};
}

int DayModulo(int seconds) {
    return (seconds % SecondsPerDay + SecondsPerDay) % SecondsPerDay;
}

} // namespace

TScheduler::TScheduler(const TScheduleTable &table, TRelayLink &link, const TClock &clock,
                       const TLocalZone &zone)
    : index_(table), link_(link), clock_(clock), zone_(zone) {}

std::string TScheduler::TimeTextOfSecond(std::int64_t utcSecond) const {
    return TimeToStr(zone_.LocalTimeOfDay(utcSecond), LocaleItems());
}

TLocaleItems TScheduler::LocaleItems() const {
    const std::uint16_t packed = locale_.load(std::memory_order_relaxed);
    return {(packed & 0x100) != 0, static_cast<char>(packed & 0xFF)};
}

std::string TScheduler::TimeTextNow() const {
    return TimeTextOfSecond(FloorDiv(clock_.WallMs(), 1000));
}

void TScheduler::SetLocaleItems(const TLocaleItems &locale) {
    locale_.store(static_cast<std::uint16_t>((locale.HourLeadingZero ? 0x100 : 0) |
                                             static_cast<unsigned char>(locale.TimeSeparator)),
                  std::memory_order_relaxed);
}

void TScheduler::Restart() {
    lastSecond_.reset();
}

void TScheduler::Tick() {
    const std::int64_t wallMs = clock_.WallMs();
    const std::int64_t elapsedMs = clock_.ElapsedMs();
    const std::int64_t now = FloorDiv(wallMs, 1000);

    std::int64_t first = now;
    if (lastSecond_) {
        // How far the wall clock moved beyond the time that really passed, either way.
        const std::int64_t step = (wallMs - lastWallMs_) - (elapsedMs - lastElapsedMs_);
        const bool clockSet = step > ClockStepToleranceMs || step < -ClockStepToleranceMs;
        // This second comes after an until-next mode began, whatever the clock now says: set back, the
        // clock repeats times that act again, and the first of them ends the mode.
        if (clockSet && IsUntilNext(Mode()) && ModeSince() >= now)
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

    const TSending sending = first == now ? TSending::EachMatch : TSending::LastOnly;
    TRelayState last = TRelayState::None;
    std::exception_ptr failure;
    for (std::int64_t second = first; second <= now; ++second) {
        lastSecond_ = second;
        try {
            ref_ = TimeTextOfSecond(second);
            const TRelayState left = HandleSecond(second, sending);
            if (left != TRelayState::None)
                last = left;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (history_.size() >= HistoryBatchLines)
            HandOnHistory();
    }
    if (sending == TSending::LastOnly)
        Send(last);
    HandOnHistory();
    if (failure)
        std::rethrow_exception(failure);
}

void TScheduler::HandleTimeText(const std::string &timeText) {
    ref_ = timeText;
    try {
        Walk(ref_, TSending::EachMatch, true);
    } catch (...) {
        HandOnHistory();
        throw;
    }
    HandOnHistory();
}

TRelayState TScheduler::HandleSecond(std::int64_t second, TSending sending) {
    const TOverrideMode mode = Mode();
    if (mode == TOverrideMode::Auto)
        return Walk(ref_, sending, true);
    // The table's matches under an override: looked for, so that a table that cannot be walked fails as
    // always and an until-next mode sees its end, but neither sent nor recorded.
    const TRelayState table = Walk(ref_, TSending::LastOnly, false);
    // The seconds up to the one the mode began in belong to the mode, also those a late tick handles after
    // it.
    if (table == TRelayState::None || !IsUntilNext(mode) || second <= ModeSince())
        return TRelayState::None;
    SetMode(TOverrideMode::Auto, second);
    AppendModeLine(second, TOverrideMode::Auto);
    return Walk(ref_, sending, true);
}

TRelayState TScheduler::Walk(const std::string &timeText, TSending sending, bool recordHistory) {
    TRelayState last = TRelayState::None;
    auto act = [&](TRelayState command) {
        last = command;
        if (sending == TSending::EachMatch)
            Send(command);
        if (recordHistory)
            Append(timeText);
    };
    index_.Find(timeText, found_);
    if (found_.ColCount < 2) {
        // Without end cells the walk fails at the first row with a start time, reading its end cell;
        // without any column, at the first start cell.
        const int n = found_.RowCount - 1;
        const int col = found_.ColCount;
        const int row = col == 0 ? std::min(n, 1) : found_.FirstStartRow;
        if (row >= 1 && row <= n)
            throw EGridException(col, row);
        return last;
    }
    // The cells that equal the time text, in row order and the start cell before the end cell of a row:
    // the rows the walk of rows 1 to RowCount-1 would act on, in the order it would.
    for (const std::int32_t slot : found_.Slots)
        act(slot % 2 == 0 ? TRelayState::On : TRelayState::Off);
    return last;
}

TRelayState TScheduler::Resume() {
    const std::int64_t wallMs = clock_.WallMs();
    const std::int64_t elapsedMs = clock_.ElapsedMs();
    // Looking back is no tick: REF keeps the time text of the last one.
    const std::optional<TSwitching> last = LastSwitching(FloorDiv(wallMs, 1000));
    MarkHandled(wallMs, elapsedMs);
    if (!last)
        return TRelayState::None;
    Send(last->State);
    return last->State;
}

TRelayState TScheduler::Reconcile() {
    // An override holds whatever the table says.
    if (Mode() != TOverrideMode::Auto)
        return TRelayState::None;
    const std::int64_t upTo = lastSecond_ ? *lastSecond_ : FloorDiv(clock_.WallMs(), 1000);
    const std::optional<TSwitching> last = LastSwitching(upTo);
    const TRelayState state = last ? last->State : TRelayState::Off;
    if (state == RelayState())
        return TRelayState::None;
    Send(state);
    return state;
}

std::optional<TSwitching> TScheduler::NextSwitching(std::int64_t fromSecond) const {
    return FirstSwitching(fromSecond + 1, 1);
}

std::optional<TSwitching> TScheduler::LastSwitching(std::int64_t upToSecond) const {
    return FirstSwitching(upToSecond, -1);
}

std::optional<TSwitching> TScheduler::FirstSwitching(std::int64_t first, int step) const {
    const TLocaleItems locale = LocaleItems();
    // Only a second written as a text of the table can switch: the walk looks up those seconds alone.
    const TTimeTextIndex::TTexts texts = index_.Texts();
    // Without end cells no time switches: the tick fails instead.
    if (texts.ColCount < 2)
        return std::nullopt;
    std::vector<bool> written(SecondsPerDay);
    for (const std::string &text : texts.Texts)
        if (const std::optional<int> second = SecondOfDayOfTimeText(text, locale))
            written[static_cast<std::size_t>(*second)] = true;
    TTimeTextIndex::TFound found;
    // The zone converts the two ends of each minute of the walk; where they lie as far apart on the
    // clock as in time, the seconds between are counted. An offset changes by whole minutes and never
    // twice in a minute, and a leap second shows as a repeated second: either makes the ends disagree,
    // and the zone then converts each second of that minute.
    constexpr int Block = 60;
    for (std::int64_t done = 0; done < MaxCatchUpSeconds; done += Block) {
        const std::int64_t from = first + done * step;
        const int count = static_cast<int>(std::min<std::int64_t>(Block, MaxCatchUpSeconds - done));
        const int start = SecondOfDay(zone_.LocalTimeOfDay(from));
        const int end = SecondOfDay(zone_.LocalTimeOfDay(from + std::int64_t{count - 1} * step));
        const bool counted = DayModulo(end - start) == DayModulo((count - 1) * step);
        for (int i = 0; i < count; ++i) {
            const std::int64_t second = from + std::int64_t{i} * step;
            const TTimeOfDay time =
                counted ? TimeOfDayAt(DayModulo(start + i * step)) : zone_.LocalTimeOfDay(second);
            if (!written[static_cast<std::size_t>(SecondOfDay(time))])
                continue;
            index_.Find(TimeToStr(time, locale), found);
            if (found.ColCount < 2)
                return std::nullopt;
            if (!found.Slots.empty())
                return TSwitching{second, found.Slots.back() % 2 == 0 ? TRelayState::On : TRelayState::Off};
        }
    }
    return std::nullopt;
}

void TScheduler::MarkHandled(std::int64_t wallMs, std::int64_t elapsedMs) {
    lastSecond_ = FloorDiv(wallMs, 1000);
    lastWallMs_ = wallMs;
    lastElapsedMs_ = elapsedMs;
}

void TScheduler::HoldMode(TOverrideMode mode, std::int64_t sinceSecond) {
    SetMode(mode, sinceSecond);
}

void TScheduler::ChangeMode(TOverrideMode mode) {
    const std::int64_t now = FloorDiv(clock_.WallMs(), 1000);
    SetMode(mode, now);
    if (mode == TOverrideMode::Auto) {
        if (Resume() == TRelayState::None)
            Send(TRelayState::Off);
    } else {
        Send(StateOfMode(mode));
    }
    AppendModeLine(now, mode);
    HandOnHistory();
}

bool TScheduler::StartMode() {
    const TOverrideMode mode = Mode();
    if (mode == TOverrideMode::Auto)
        return false;
    const std::int64_t now = FloorDiv(clock_.WallMs(), 1000);
    if (IsUntilNext(mode)) {
        // A mode that began after now began now: the clock was set back meanwhile.
        const std::int64_t since = std::min(ModeSince(), now);
        const std::optional<TSwitching> next = NextSwitching(since);
        if (next && next->UtcSecond <= now) {
            SetMode(TOverrideMode::Auto, now);
            AppendModeLine(now, TOverrideMode::Auto);
            HandOnHistory();
            return false;
        }
        modeSince_.store(since, std::memory_order_relaxed);
    }
    Send(StateOfMode(mode));
    return true;
}

void TScheduler::SetMode(TOverrideMode mode, std::int64_t sinceSecond) {
    mode_.store(mode, std::memory_order_relaxed);
    modeSince_.store(sinceSecond, std::memory_order_relaxed);
    emit ModeChanged(mode, sinceSecond);
}

void TScheduler::AppendModeLine(std::int64_t second, TOverrideMode mode) {
    Append(TimeTextOfSecond(second) + ModeLineTail(mode));
}

void TScheduler::Send(TRelayState state) {
    switch (state) {
    case TRelayState::On:
        link_.WriteData(RelayOnFrame);
        break;
    case TRelayState::Off:
        link_.WriteData(RelayOffFrame);
        break;
    case TRelayState::None:
        return;
    }
    SetRelayState(state);
}

void TScheduler::SetRelayState(TRelayState state) {
    relayState_.store(state, std::memory_order_relaxed);
    emit RelayStateChanged(state);
}

void TScheduler::Append(const std::string &line) {
    history_.append(QString::fromStdString(line));
}

void TScheduler::HandOnHistory() {
    if (history_.isEmpty())
        return;
    emit HistoryAppended(std::exchange(history_, {}));
}

} // namespace programmateur
