#include "control/schedule.h"

#include "schedule/week_days.h"
#include "time/time_text.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <tuple>

namespace programmateur {

namespace {

constexpr int SecondsPerDay = 24 * 60 * 60;

RelayState stateOfSlot(std::int32_t slot) {
    return slot % 2 == 0 ? RelayState::On : RelayState::Off;
}

} // namespace

// One relay's table and its index; tells the schedule of every change of the table.
class Schedule::Relay final : private ScheduleTable::Listener {
public:
    Relay(Schedule &schedule, int number, const ScheduleTable &table)
        : number_(number), table_(table), index_(table), schedule_(schedule) {
        table_.addListener(this);
    }
    ~Relay() override { table_.removeListener(this); }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int number() const { return number_; }
    const ScheduleTable &table() const { return table_; }
    const TimeTextIndex &index() const { return index_; }

private:
    void cellChanged(int, int, std::string_view) noexcept override { schedule_.tableChanged(); }
    void tableAboutToBeReset() noexcept override {}
    void tableReset() noexcept override { schedule_.tableChanged(); }

    const int number_;
    const ScheduleTable &table_;
    TimeTextIndex index_;
    Schedule &schedule_;
};

Schedule::Schedule(const std::array<ScheduleTable, MaxRelays> &tables, const LocalZone &zone)
    : zone_(zone), holidays_(std::make_shared<const std::vector<HolidayPeriod>>()) {
    for (int relay = 1; relay <= MaxRelays; ++relay)
        relays_[static_cast<std::size_t>(relay - 1)] =
            std::make_unique<Relay>(*this, relay, tables[static_cast<std::size_t>(relay - 1)]);
}

Schedule::Schedule(const ScheduleTable &table, const LocalZone &zone)
    : zone_(zone), ownTables_(std::make_unique<std::array<ScheduleTable, MaxRelays>>()),
      holidays_(std::make_shared<const std::vector<HolidayPeriod>>()) {
    relays_[0] = std::make_unique<Relay>(*this, 1, table);
    for (int relay = 2; relay <= MaxRelays; ++relay)
        relays_[static_cast<std::size_t>(relay - 1)] =
            std::make_unique<Relay>(*this, relay, (*ownTables_)[static_cast<std::size_t>(relay - 1)]);
}

Schedule::~Schedule() = default;

void Schedule::setLocaleItems(const LocaleItems &locale) {
    locale_.store(static_cast<std::uint16_t>((locale.hourLeadingZero ? 0x100 : 0) |
                                             static_cast<unsigned char>(locale.timeSeparator)),
                  std::memory_order_relaxed);
}

LocaleItems Schedule::localeItems() const {
    const std::uint16_t packed = locale_.load(std::memory_order_relaxed);
    return {(packed & 0x100) != 0, static_cast<char>(packed & 0xFF)};
}

void Schedule::setDriven(int relay, bool driven) {
    if (relay < 2 || relay > MaxRelays || isDriven(relay) == driven)
        return;
    const unsigned bit = 1u << (relay - 1);
    if (driven)
        driven_.fetch_or(bit, std::memory_order_relaxed);
    else
        driven_.fetch_and(~bit, std::memory_order_relaxed);
    tableChanged();
}

bool Schedule::isDriven(int relay) const {
    return relay >= 1 && relay <= MaxRelays && (driven_.load(std::memory_order_relaxed) >> (relay - 1) & 1u);
}

void Schedule::setHolidays(std::vector<HolidayPeriod> periods) {
    auto snapshot = std::make_shared<const std::vector<HolidayPeriod>>(std::move(periods));
    {
        const std::lock_guard lock(holidaysMutex_);
        holidays_.swap(snapshot);
    }
    tableChanged();
}

std::vector<HolidayPeriod> Schedule::holidays() const {
    return *holidaySnapshot();
}

Schedule::Holidays Schedule::holidaySnapshot() const {
    const std::lock_guard lock(holidaysMutex_);
    return holidays_;
}

std::vector<int> Schedule::relays() const {
    std::vector<int> driven;
    for (int relay = 1; relay <= MaxRelays; ++relay)
        if (isDriven(relay))
            driven.push_back(relay);
    return driven;
}

bool Schedule::hasDays(int relay) const {
    if (relay < 1 || relay > MaxRelays)
        return false;
    return relays_[static_cast<std::size_t>(relay - 1)]->index().texts().hasDays;
}

Schedule::Facts Schedule::facts(int relay) const {
    Facts facts;
    if (relay < 1 || relay > MaxRelays)
        return facts;
    const ScheduleTable &table = relays_[static_cast<std::size_t>(relay - 1)]->table();
    facts.rows = std::max(table.rowCount() - 1, 0);
    facts.columns = table.columnCount();
    // Without end cells nothing switches: the tick fails instead.
    if (facts.columns < 2)
        return facts;
    const LocaleItems locale = localeItems();
    const auto list = [&](int row, int column, const std::string &text, std::optional<std::string> clock) {
        if (++facts.neverActingCells <= ListedCells)
            facts.listed.push_back({row, column, text, std::move(clock)});
    };
    for (int row = 1; row < table.rowCount(); ++row) {
        const std::string &start = table.cell(0, row);
        const std::string &end = table.cell(1, row);
        const bool startActs = !start.empty() && secondOfDayOfTimeText(start, locale);
        const bool endIsTime = !end.empty() && secondOfDayOfTimeText(end, locale);
        facts.actingTimes += (startActs ? 1 : 0) + (!start.empty() && endIsTime ? 1 : 0);
        for (const auto &[column, text, isTime] :
             {std::tuple(0, &start, startActs), std::tuple(1, &end, endIsTime)}) {
            if (!text->empty() && !isTime)
                list(row, column, *text, timeTextOfCell(*text, locale));
        }
        if (facts.columns > ScheduleTable::DaysColumn) {
            const std::string &days = table.cell(ScheduleTable::DaysColumn, row);
            if (!readWeekDays(days))
                list(row, ScheduleTable::DaysColumn, days, std::nullopt);
        }
    }
    return facts;
}

Schedule::LocalMoment Schedule::localMomentOf(std::int64_t utcSecond) const {
    using namespace std::chrono;
    const std::tm local = zone_.localCalendarTime(static_cast<std::time_t>(utcSecond));
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    // A leap second (tm_sec 60) is the last second of its minute.
    return {sys_days(date).time_since_epoch().count(),
            (local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)};
}

std::int64_t Schedule::localDayOf(std::int64_t utcSecond) const {
    return localMomentOf(utcSecond).day;
}

std::string Schedule::timeTextOf(std::int64_t utcSecond) const {
    return timeText(zone_.localTimeOfDay(utcSecond), localeItems());
}

namespace {

// The local day of one second, found once and only when asked.
class DayOfSecond {
public:
    DayOfSecond(std::int64_t utcSecond, std::optional<std::int64_t> day,
                const std::function<std::int64_t(std::int64_t)> &dayOf)
        : second_(utcSecond), day_(day), dayOf_(dayOf) {}

    std::int64_t day() {
        if (!day_)
            day_ = dayOf_(second_);
        return *day_;
    }
    // Whether the second is the first of its local day.
    bool isFirstSecond() {
        if (!first_)
            first_ = dayOf_(second_ - 1) != day();
        return *first_;
    }

private:
    std::int64_t second_;
    std::optional<std::int64_t> day_;
    std::optional<bool> first_;
    const std::function<std::int64_t(std::int64_t)> &dayOf_;
};

std::optional<HolidayRule> ruleOn(const std::vector<HolidayPeriod> &holidays, std::int64_t day) {
    if (holidays.empty())
        return std::nullopt;
    return holidayOn(holidays, std::chrono::sys_days{std::chrono::days{day}});
}

} // namespace

void Schedule::appendSwitchings(const Relay &relay, std::int64_t utcSecond, const std::string &text,
                                std::optional<std::int64_t> knownDay, const Holidays &holidays,
                                std::vector<RelayCommand> &commands) const {
    thread_local TimeTextIndex::Found found;
    relay.index().find(text, found);
    if (found.columnCount < 2) {
        // Without end cells the walk fails at the first row with a start time, reading its end cell;
        // without any column, at the first start cell.
        const int lastRow = found.rowCount - 1;
        const int col = found.columnCount;
        const int row = col == 0 ? std::min(lastRow, 1) : found.firstStartRow;
        if (row >= 1 && row <= lastRow)
            throw CellIndexError(
                col, row, col == 0 ? "the table has no column" : "the table has one column: no end times");
        return;
    }
    const int number = relay.number();
    // Every day alike: the cells that equal the time text, in row order and the start cell before the end
    // cell of a row.
    if (!found.hasDays && holidays->empty()) {
        for (const std::int32_t slot : found.matchSlots)
            commands.push_back({number, stateOfSlot(slot)});
        return;
    }
    const std::function<std::int64_t(std::int64_t)> localDay = [this](std::int64_t second) {
        return localDayOf(second);
    };
    DayOfSecond moment(utcSecond, knownDay, localDay);
    if (!holidays->empty()) {
        // On a day off nothing acts: the relay goes OFF at its first second and stays so.
        const std::optional<HolidayRule> rule = ruleOn(*holidays, moment.day());
        if (rule && rule->isOff()) {
            if (moment.isFirstSecond())
                commands.push_back({number, RelayState::Off});
            return;
        }
    }
    if (found.matchSlots.empty())
        return;
    // The weekday that a row starting on the day of the second, or on the day before, acts as; 0 for none.
    const std::int64_t day = moment.day();
    const auto weekdayOf = [&](std::int64_t startDay) {
        const std::optional<HolidayRule> rule = ruleOn(*holidays, startDay);
        if (!rule)
            return isoWeekdayOf(startDay);
        return rule->isOff() ? 0 : rule->day();
    };
    const int today = weekdayOf(day);
    const int yesterday = weekdayOf(day - 1);
    for (std::size_t i = 0; i < found.matchSlots.size(); ++i) {
        const std::int32_t slot = found.matchSlots[i];
        const std::uint8_t flags = found.matchFlags[i];
        const bool fromDayBefore = slot % 2 == 1 && (flags & TimeTextIndex::EndsNextDay) != 0;
        const int weekday = fromDayBefore ? yesterday : today;
        if (WeekDays::fromBits(flags & TimeTextIndex::DayBits).contains(weekday))
            commands.push_back({number, stateOfSlot(slot)});
    }
}

void Schedule::switchingsAt(std::int64_t utcSecond, std::vector<RelayCommand> &commands) const {
    commands.clear();
    const std::string text = timeTextOf(utcSecond);
    const Holidays holidays = holidaySnapshot();
    std::optional<std::int64_t> day;
    std::exception_ptr failure;
    // Relay by relay: a table that cannot be read keeps the others' switchings, and fails after them.
    for (const std::unique_ptr<Relay> &relay : relays_) {
        if (!isDriven(relay->number()))
            continue;
        try {
            appendSwitchings(*relay, utcSecond, text, day, holidays, commands);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<Switching> Schedule::nextSwitching(int relay, std::int64_t fromSecond) const {
    if (!isDriven(relay))
        return std::nullopt;
    return firstSwitching(*relays_[static_cast<std::size_t>(relay - 1)], fromSecond + 1, 1);
}

std::optional<Switching> Schedule::lastSwitching(int relay, std::int64_t upToSecond) const {
    if (!isDriven(relay))
        return std::nullopt;
    return firstSwitching(*relays_[static_cast<std::size_t>(relay - 1)], upToSecond, -1);
}

std::optional<Switching> Schedule::firstSwitching(const Relay &relay, std::int64_t first, int step) const {
    const LocaleItems locale = localeItems();
    // Only a second written as a text of the table can switch, or the first second of a day off: the walk
    // looks up those seconds alone, day by day, so that its cost follows the table's texts.
    const TimeTextIndex::Texts texts = relay.index().texts();
    // Without end cells no time switches: the tick fails instead.
    if (texts.columnCount < 2)
        return std::nullopt;
    // What each written second does on a day of 86400 seconds, found once for the whole walk so that the
    // walk costs no more for many rows of one text than for one: by the weekday the day acts as (0 for none),
    // the last slot acting from a row started that day, and from a row started the day before.
    struct WrittenSecond {
        int ofDay = 0;
        std::array<std::int32_t, 8> sameDay{};
        std::array<std::int32_t, 8> dayBefore{};
    };
    std::vector<WrittenSecond> writtenSeconds;
    writtenSeconds.reserve(texts.cellTexts.size());
    TimeTextIndex::Found found;
    for (const std::string &text : texts.cellTexts) {
        const std::optional<int> ofDay = secondOfDayOfTimeText(text, locale);
        if (!ofDay)
            continue;
        WrittenSecond summary;
        summary.ofDay = *ofDay;
        summary.sameDay.fill(-1);
        summary.dayBefore.fill(-1);
        relay.index().find(text, found);
        for (std::size_t i = 0; i < found.matchSlots.size(); ++i) {
            const std::int32_t slot = found.matchSlots[i];
            const std::uint8_t flags = found.matchFlags[i];
            const bool fromDayBefore = slot % 2 == 1 && (flags & TimeTextIndex::EndsNextDay) != 0;
            std::array<std::int32_t, 8> &last = fromDayBefore ? summary.dayBefore : summary.sameDay;
            const WeekDays days = WeekDays::fromBits(flags & TimeTextIndex::DayBits);
            for (int weekday = 1; weekday <= 7; ++weekday)
                if (days.contains(weekday))
                    last[static_cast<std::size_t>(weekday)] =
                        std::max(last[static_cast<std::size_t>(weekday)], slot);
        }
        writtenSeconds.push_back(summary);
    }
    std::sort(writtenSeconds.begin(), writtenSeconds.end(),
              [](const WrittenSecond &a, const WrittenSecond &b) { return a.ofDay < b.ofDay; });
    if (step < 0)
        std::reverse(writtenSeconds.begin(), writtenSeconds.end());
    std::vector<int> written;
    written.reserve(writtenSeconds.size());
    for (const WrittenSecond &summary : writtenSeconds)
        written.push_back(summary.ofDay);
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    const Holidays holidays = holidaySnapshot();
    const bool daysOff = std::any_of(holidays->begin(), holidays->end(),
                                     [](const HolidayPeriod &period) { return period.rule.isOff(); });
    const std::int64_t look = texts.hasDays ? WeekLookSeconds : LookSeconds;
    const std::int64_t last = first + (look - 1) * step;
    const auto within = [&](std::int64_t second) { return step > 0 ? second <= last : second >= last; };

    std::vector<RelayCommand> commands;
    // The state the relay's switchings at a second leave it in; none without one, or where the table
    // cannot be read.
    const auto stateAt = [&](std::int64_t second, const std::string &text,
                             std::int64_t day) -> std::optional<RelayState> {
        commands.clear();
        appendSwitchings(relay, second, text, day, holidays, commands);
        if (commands.empty())
            return std::nullopt;
        return commands.back().state;
    };
    try {
        std::int64_t cursor = first;
        while (within(cursor)) {
            const LocalMoment moment = localMomentOf(cursor);
            const std::int64_t dayStart = cursor - moment.second;
            // A day of 86400 seconds, each written as its distance from midnight: no change of offset and no
            // leap second within it.
            const LocalMoment lastOfDay = localMomentOf(dayStart + SecondsPerDay - 1);
            const bool regular = localMomentOf(dayStart).second == 0 && lastOfDay.day == moment.day &&
                                 lastOfDay.second == SecondsPerDay - 1 &&
                                 localMomentOf(dayStart + SecondsPerDay).day != moment.day &&
                                 localMomentOf(dayStart - 1).day != moment.day;
            if (regular) {
                // The weekday a day acts as: its holiday rule's, 0 on a day off.
                const auto weekdayOf = [&](std::int64_t day) {
                    const std::optional<HolidayRule> rule = ruleOn(*holidays, day);
                    return rule ? rule->day() : isoWeekdayOf(day);
                };
                const auto today = static_cast<std::size_t>(weekdayOf(moment.day));
                const auto yesterday = static_cast<std::size_t>(weekdayOf(moment.day - 1));
                const auto ahead = [&](std::int64_t second) {
                    return (step > 0 ? second >= cursor : second <= cursor) && within(second);
                };
                if (today == 0) {
                    // A day off: nothing acts, and its first second switches OFF.
                    if (ahead(dayStart))
                        return Switching{dayStart, RelayState::Off};
                } else {
                    for (const WrittenSecond &summary : writtenSeconds) {
                        const std::int64_t second = dayStart + summary.ofDay;
                        const std::int32_t slot =
                            std::max(summary.sameDay[today], summary.dayBefore[yesterday]);
                        if (slot >= 0 && ahead(second))
                            return Switching{second, stateOfSlot(slot)};
                    }
                }
                cursor = step > 0 ? dayStart + SecondsPerDay : dayStart - 1;
                continue;
            }
            // Around a change of offset or a leap second, each second of the day as the zone writes it.
            std::int64_t second = cursor;
            for (; within(second); second += step) {
                const LocalMoment at = localMomentOf(second);
                if (at.day != moment.day)
                    break;
                const bool firstOfDay = daysOff && localMomentOf(second - 1).day != at.day;
                if (!firstOfDay && !std::binary_search(written.begin(), written.end(), at.second))
                    continue;
                if (const std::optional<RelayState> state = stateAt(second, timeTextOf(second), at.day))
                    return Switching{second, *state};
            }
            cursor = second;
        }
    } catch (const CellIndexError &) {
        // A table that cannot be read has no switching: the tick fails instead.
    }
    return std::nullopt;
}

void Schedule::tableChanged() noexcept {
    try {
        emit changed();
    } catch (...) {
        // A receiver that could not be told for want of memory asks again at its next change.
    }
}

QString neverActingCellsLine(const Schedule::Facts &facts, const QString &path) {
    if (facts.neverActingCells == 0)
        return {};
    QStringList cells;
    for (const Schedule::NeverActingCell &cell : facts.listed) {
        // A long cell is cut, as the grid cuts it.
        QString text = QString::fromUtf8(cell.text);
        if (text.size() > 40)
            text = text.left(40) + u'\u2026';
        const QString why =
            cell.clockText
                ? QStringLiteral("the clock writes %1").arg(QString::fromStdString(*cell.clockText))
                : QStringLiteral("no time of day");
        if (cell.column == ScheduleTable::DaysColumn) {
            cells << QStringLiteral("row %1 days \"%2\" (not days: the row acts on no day)")
                         .arg(cell.row)
                         .arg(text);
            continue;
        }
        cells << QStringLiteral("row %1 %2 \"%3\" (%4)")
                     .arg(cell.row)
                     .arg(cell.column == 0 ? QStringLiteral("start") : QStringLiteral("end"), text, why);
    }
    const int more = facts.neverActingCells - static_cast<int>(facts.listed.size());
    const QString count = facts.neverActingCells == 1
                              ? QStringLiteral("1 cell")
                              : QStringLiteral("%1 cells").arg(facts.neverActingCells);
    return QStringLiteral("In %1, %2 can never act: %3%4.")
        .arg(path, count, cells.join(QStringLiteral("; ")),
             more > 0 ? QStringLiteral("; and %1 more").arg(more) : QString());
}

} // namespace programmateur
