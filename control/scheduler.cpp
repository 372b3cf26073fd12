#include "control/scheduler.h"

#include "control/time_text.h"
#include "relay/relay_frames.h"
#include "relay/relay_link.h"
#include "schedule/schedule_table.h"

#include <algorithm>
#include <exception>

namespace programmateur {

TRgb IndicatorRgb(TIndicatorColour colour) {
    switch (colour) {
    case TIndicatorColour::Lime:
        return {0, 255, 0};
    case TIndicatorColour::Red:
        return {255, 0, 0};
    case TIndicatorColour::White:
        break;
    }
    return {255, 255, 255};
}

TScheduler::TScheduler(const TScheduleTable &table, TRelayLink &link, const TClock &clock)
    : table_(table), link_(link), clock_(clock) {}

std::string TScheduler::TimeTextOfSecond(std::int64_t utcSecond) const {
    return TimeToStr(LocalTimeOfDay(utcSecond), locale_);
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

    std::exception_ptr failure;
    for (std::int64_t second = first; second <= now; ++second) {
        lastSecond_ = second;
        try {
            HandleTimeText(TimeTextOfSecond(second));
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TScheduler::HandleTimeText(const std::string &timeText) {
    ref_ = timeText;
    const int n = table_.RowCount() - 1;
    for (int i = 1; i <= n; ++i) {
        if (table_.Cells(0, i).empty())
            continue;
        // Both texts are compared as read here, before any frame is sent.
        const bool startMatches = table_.Cells(0, i) == ref_;
        const bool endMatches = table_.Cells(1, i) == ref_;
        if (startMatches) {
            link_.WriteData(RelayOnFrame);
            SetIndicatorColour(TIndicatorColour::Lime);
            Append(ref_);
        }
        if (endMatches) {
            link_.WriteData(RelayOffFrame);
            SetIndicatorColour(TIndicatorColour::Red);
            Append(ref_);
        }
    }
}

void TScheduler::SetIndicatorColour(TIndicatorColour colour) {
    colour_ = colour;
    if (listener_)
        listener_->IndicatorColourChanged(colour);
}

void TScheduler::Append(const std::string &line) {
    history_.push_back(line);
    if (listener_)
        listener_->HistoryAppended(line);
}

void TScheduler::RazHistory() {
    history_.clear();
    if (listener_)
        listener_->HistoryCleared();
}

} // namespace programmateur
