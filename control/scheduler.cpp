#include "control/scheduler.h"

#include "relay/relay_frames.h"
#include "relay/relay_link.h"
#include "schedule/schedule_table.h"
#include "time/time_text.h"

#include <algorithm>
#include <exception>

namespace programmateur {

TScheduler::TScheduler(const TScheduleTable &table, TRelayLink &link, const TClock &clock,
                       const TLocalZone &zone)
    : table_(table), index_(table), link_(link), clock_(clock), zone_(zone) {}

std::string TScheduler::TimeTextOfSecond(std::int64_t utcSecond) const {
    return TimeToStr(zone_.LocalTimeOfDay(utcSecond), locale_);
}

std::string TScheduler::TimeTextNow() const {
    return TimeTextOfSecond(FloorDiv(clock_.WallMs(), 1000));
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
        const std::int64_t wallGap = wallMs - lastWallMs_;
        const std::int64_t elapsedGap = elapsedMs - lastElapsedMs_;
        const bool clockSet = wallGap > elapsedGap + ClockStepToleranceMs || wallGap < -ClockStepToleranceMs;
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
            const TRelayState left = Walk(ref_, sending, true);
            if (left != TRelayState::None)
                last = left;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (sending == TSending::LastOnly)
        Send(last);
    if (failure)
        std::rethrow_exception(failure);
}

void TScheduler::HandleTimeText(const std::string &timeText) {
    ref_ = timeText;
    Walk(ref_, TSending::EachMatch, true);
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
    const int n = table_.RowCount() - 1;
    if (table_.ColCount() < 2) {
        // Without end cells the walk fails at the first row with a start time, reading its end cell;
        // without any column, at the first start cell.
        const int col = table_.ColCount();
        const int row = col == 0 ? std::min(n, 1) : index_.FirstStartRow();
        if (row >= 1 && row <= n)
            (void)table_.Cells(col, row);
        return last;
    }
    // The cells that equal the time text, in row order and the start cell before the end cell of a row:
    // the rows the walk of rows 1 to n would act on, in the order it would. Nothing in the walk changes
    // the table.
    for (const std::int32_t slot : index_.Matches(timeText)) {
        const int row = slot / 2;
        if (row > n)
            break;
        if (slot % 2 == 0)
            act(TRelayState::On);
        else if (!table_.Cells(0, row).empty())
            act(TRelayState::Off);
    }
    return last;
}

TRelayState TScheduler::Resume() {
    if (table_.ColCount() < 2)
        return TRelayState::None;
    const std::int64_t now = FloorDiv(clock_.WallMs(), 1000);
    TRelayState last = TRelayState::None;
    // Looking back is no tick: REF keeps the time text of the last one.
    for (std::int64_t second = now; second > now - MaxCatchUpSeconds && last == TRelayState::None; --second)
        last = Walk(TimeTextOfSecond(second), TSending::LastOnly, false);
    Send(last);
    return last;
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
    relayState_ = state;
    emit RelayStateChanged(state);
}

void TScheduler::Append(const std::string &line) {
    history_.push_back(line);
    emit HistoryAppended(line);
}

void TScheduler::RazHistory() {
    history_.clear();
    emit HistoryCleared();
}

} // namespace programmateur
