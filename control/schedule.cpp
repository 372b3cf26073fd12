#include "control/schedule.h"

#include "time/time_text.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <tuple>

namespace programmateur {

namespace {

constexpr int SecondsPerDay = 24 * 60 * 60;

int secondOfDay(const TimeOfDay &time) {
    return (time.hour * 60 + time.minute) * 60 + time.second;
}

TimeOfDay timeOfDayAt(int second) {
    return {second / 3600, second / 60 % 60, second % 60};
}

int dayModulo(int seconds) {
    return (seconds % SecondsPerDay + SecondsPerDay) % SecondsPerDay;
}

RelayState stateOfSlot(std::int32_t slot) {
    return slot % 2 == 0 ? RelayState::On : RelayState::Off;
}

} // namespace

Schedule::Schedule(const ScheduleTable &table, const LocalZone &zone)
    : table_(table), index_(table), zone_(zone) {
    table_.addListener(this);
}

Schedule::~Schedule() {
    table_.removeListener(this);
}

void Schedule::setLocaleItems(const LocaleItems &locale) {
    locale_.store(static_cast<std::uint16_t>((locale.hourLeadingZero ? 0x100 : 0) |
                                             static_cast<unsigned char>(locale.timeSeparator)),
                  std::memory_order_relaxed);
}

LocaleItems Schedule::localeItems() const {
    const std::uint16_t packed = locale_.load(std::memory_order_relaxed);
    return {(packed & 0x100) != 0, static_cast<char>(packed & 0xFF)};
}

Schedule::Facts Schedule::facts() const {
    Facts facts;
    facts.rows = std::max(table_.rowCount() - 1, 0);
    facts.columns = table_.columnCount();
    // Without end cells nothing switches: the tick fails instead.
    if (facts.columns < 2)
        return facts;
    const LocaleItems locale = localeItems();
    for (int row = 1; row < table_.rowCount(); ++row) {
        const std::string &start = table_.cell(0, row);
        const std::string &end = table_.cell(1, row);
        const bool startActs = !start.empty() && secondOfDayOfTimeText(start, locale);
        const bool endIsTime = !end.empty() && secondOfDayOfTimeText(end, locale);
        facts.actingTimes += (startActs ? 1 : 0) + (!start.empty() && endIsTime ? 1 : 0);
        for (const auto &[column, text, isTime] :
             {std::tuple(0, &start, startActs), std::tuple(1, &end, endIsTime)}) {
            if (text->empty() || isTime)
                continue;
            if (++facts.neverActingCells <= ListedCells)
                facts.listed.push_back({row, column, *text, timeTextOfCell(*text, locale)});
        }
    }
    return facts;
}

std::int64_t Schedule::localDayOf(std::int64_t utcSecond) const {
    using namespace std::chrono;
    const std::tm local = zone_.localCalendarTime(static_cast<std::time_t>(utcSecond));
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return sys_days(date).time_since_epoch().count();
}

std::string Schedule::timeTextOf(std::int64_t utcSecond) const {
    return timeText(zone_.localTimeOfDay(utcSecond), localeItems());
}

void Schedule::switchingsAt(std::int64_t utcSecond, std::vector<RelayCommand> &commands) const {
    commands.clear();
    thread_local TimeTextIndex::Found found;
    index_.find(timeTextOf(utcSecond), found);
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
    // The cells that equal the time text, in row order and the start cell before the end cell of a row.
    for (const std::int32_t slot : found.matchSlots)
        commands.push_back({1, stateOfSlot(slot)});
}

std::optional<Switching> Schedule::nextSwitching(int relay, std::int64_t fromSecond) const {
    if (relay != 1)
        return std::nullopt;
    return firstSwitching(fromSecond + 1, 1);
}

std::optional<Switching> Schedule::lastSwitching(int relay, std::int64_t upToSecond) const {
    if (relay != 1)
        return std::nullopt;
    return firstSwitching(upToSecond, -1);
}

std::optional<Switching> Schedule::firstSwitching(std::int64_t first, int step) const {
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
    for (std::int64_t done = 0; done < LookSeconds; done += Block) {
        const std::int64_t from = first + done * step;
        const int count = static_cast<int>(std::min<std::int64_t>(Block, LookSeconds - done));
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
                return Switching{second, stateOfSlot(found.matchSlots.back())};
        }
    }
    return std::nullopt;
}

void Schedule::cellChanged(int, int, std::string_view) noexcept {
    try {
        emit changed();
    } catch (...) {
        // A receiver that could not be told for want of memory asks again at its next change.
    }
}

void Schedule::tableReset() noexcept {
    cellChanged(0, 0, {});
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
