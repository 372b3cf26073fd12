#include "control/schedule.h"
#include "control/scheduler.h"
#include "schedule/holidays.h"
#include "schedule/schedule_file.h"
#include "schedule/schedule_table.h"
#include "schedule/week_days.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_link.h"
#include "tests/support/tz_scope.h"

#include <QTest>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

using namespace programmateur;

namespace {

using namespace std::chrono;

constexpr LocaleItems Colon24{true, ':'};
constexpr std::int64_t Day = 86400;
constexpr std::int64_t Week = 7 * Day;

// The UTC second of a date and time.
std::int64_t utcSecond(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return sys_days{year{y} / month{mo} / day{d}}.time_since_epoch().count() * Day + (h * 60LL + mi) * 60 + s;
}

// A second of June 2026 in UTC: 15 June is a Monday, 21 June a Sunday.
std::int64_t june(unsigned d, int h, int mi, int s) {
    return utcSecond(2026, 6, d, h, mi, s);
}

// "HH:MM:SS" as a second of the day; -1 for any other text.
int secondOfDay(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return -1;
    int values[3] = {};
    for (int part = 0; part < 3; ++part) {
        const std::size_t at = std::size_t(part) * 3;
        const char high = text[at], low = text[at + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9')
            return -1;
        values[part] = (high - '0') * 10 + (low - '0');
    }
    if (values[0] > 23 || values[1] > 59 || values[2] > 59)
        return -1;
    return (values[0] * 60 + values[1]) * 60 + values[2];
}

// A table whose data rows are "start|end|days", with a days column.
ScheduleTable tableOf(const QStringList &rows) {
    ScheduleTable table;
    table.setColumnCount(3);
    table.setRowCount(static_cast<int>(rows.size()) + 1);
    table.writeHeaders();
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split('|');
        for (int col = 0; col < 3; ++col)
            table.setCell(col, i + 1, cells.value(col).toStdString());
    }
    return table;
}

std::vector<HolidayPeriod> holidaysOf(const QString &text) {
    const HolidayFile file = readHolidays(text.toStdString());
    if (!file.errors.empty())
        qFatal("holiday line %zu: %s", file.errors.front().line, file.errors.front().reason.c_str());
    return file.periods;
}

QString stateName(RelayState state) {
    return state == RelayState::On ? "ON" : state == RelayState::Off ? "OFF" : "NONE";
}

// Each relay's frames in order as "R3 ON".
QStringList frameNames(const RecordingLink &link) {
    QStringList names;
    for (const RecordingLink::Frame &frame : link.frames) {
        const std::optional<FrameCommand> command = parseRelayFrame(frame.bytes);
        names << (command ? QString("R%1 %2").arg(command->relay).arg(command->on ? "ON" : "OFF")
                          : QString(QByteArray::fromStdString(frame.bytes).toHex()));
    }
    return names;
}

// Every relay's tables, the clock, the link and the scheduler of one test; UTC unless a test says.
struct WeekBench {
    explicit WeekBench(std::int64_t nowSecond = june(15, 8, 0, 0))
        : link(clock), scheduler(schedule, link, clock) {
        clock.wall = nowSecond * 1000 + 5;
        schedule.setLocaleItems(Colon24);
        QObject::connect(&scheduler, &Scheduler::historyAppended, &scheduler,
                         [this](const QStringList &lines) { history << lines; });
    }

    // Relay's table, driven.
    void drive(int relay, const QStringList &rows) {
        tables[static_cast<std::size_t>(relay - 1)] = tableOf(rows);
        schedule.setDriven(relay, true);
    }

    // The switchings at a second as "R1 ON".
    QStringList switchingsAt(std::int64_t second) {
        std::vector<RelayCommand> commands;
        schedule.switchingsAt(second, commands);
        QStringList names;
        for (const RelayCommand &command : commands)
            names << QString("R%1 %2").arg(command.relay).arg(stateName(command.state));
        return names;
    }

    // "17 08:00:00 ON": the day of June (of July past 30) of a switching, its time and its state.
    QString describe(const std::optional<Switching> &found) const {
        if (!found)
            return "none";
        const std::int64_t dayOfJune = floorDiv(found->utcSecond - june(1, 0, 0, 0), Day) + 1;
        return QString("%1 %2 %3")
            .arg(dayOfJune)
            .arg(QString::fromStdString(schedule.timeTextOf(found->utcSecond)), stateName(found->state));
    }

    std::array<ScheduleTable, MaxRelays> tables;
    FakeClock clock;
    RecordingLink link;
    LocalZone zone;
    Schedule schedule{tables, zone};
    Scheduler scheduler;
    QStringList history;
};

// The relay 1 switchings of one time of day on each day of the week of 15 June, as "5 ON": the weekday
// (1 Monday) and the state.
QStringList weekOf(WeekBench &bench, const QString &time) {
    QStringList acted;
    const int ofDay = secondOfDay(time.toStdString());
    for (unsigned weekday = 1; weekday <= 7; ++weekday)
        for (const QString &command : bench.switchingsAt(june(14 + weekday, 0, 0, 0) + ofDay))
            acted << QString("%1 %2").arg(weekday).arg(command.mid(3));
    return acted;
}

// A second-by-second reference of relay 1's switchings over a window of seconds, worked out from the rows
// themselves and the C library's local time, without the schedule's index or its walk by day.
class ReferenceWeek {
public:
    ReferenceWeek(std::int64_t first, std::int64_t count) : first_(first), secondsOf_(Day) {
        days_.resize(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            const std::time_t t = static_cast<std::time_t>(first + i);
            const std::tm local = *std::localtime(&t);
            days_[static_cast<std::size_t>(i)] =
                sys_days{year{local.tm_year + 1900} / month{unsigned(local.tm_mon + 1)} /
                         day{unsigned(local.tm_mday)}}
                    .time_since_epoch()
                    .count();
            secondsOf_[static_cast<std::size_t>(local.tm_hour * 60 + local.tm_min) * 60 +
                       static_cast<std::size_t>(local.tm_sec)]
                .push_back(static_cast<int>(i));
        }
    }

    std::int64_t first() const { return first_; }
    std::int64_t end() const { return first_ + static_cast<std::int64_t>(days_.size()); }

    // Works out every switching of table under holidays: at each second, the commands in the order they
    // act.
    void follow(const ScheduleTable &table, const std::vector<HolidayPeriod> &holidays) {
        commands_.clear();
        hasDays_ = false;
        const auto weekdayOf = [&](std::int64_t localDay) -> int {
            for (const HolidayPeriod &period : holidays)
                if (localDay >= period.first.time_since_epoch().count() &&
                    localDay <= period.last.time_since_epoch().count())
                    return period.rule.day();
            return int(((localDay % 7) + 7 + 3) % 7) + 1;
        };
        for (int row = 1; row < table.rowCount(); ++row) {
            const std::optional<WeekDays> days =
                table.columnCount() > 2 ? readWeekDays(table.cell(2, row)) : WeekDays::everyDay();
            hasDays_ = hasDays_ || !days || !days->isEveryDay();
            const std::string &start = table.cell(0, row);
            if (start.empty() || !days)
                continue;
            const std::string &end = table.cell(1, row);
            const int startOfDay = secondOfDay(start);
            const int endOfDay = secondOfDay(end);
            // The order of start and end is that of the times they write, whatever their separator or
            // leading zero: "2:30:00" is later than "02:00:00".
            const auto clock = [](std::string text) {
                if (text.size() == 7)
                    text.insert(0, "0");
                if (text.size() == 8)
                    text[2] = text[5] = ':';
                return secondOfDay(text);
            };
            const bool endsNextDay = clock(start) >= 0 && clock(end) >= 0 && clock(end) < clock(start);
            // A cell acts at the seconds whose time text it is.
            for (const auto &[ofDay, slot, state] : {std::tuple(startOfDay, row * 2, RelayState::On),
                                                     std::tuple(endOfDay, row * 2 + 1, RelayState::Off)}) {
                if (ofDay < 0)
                    continue;
                for (const int i : secondsOf_[static_cast<std::size_t>(ofDay)]) {
                    const std::int64_t localDay = days_[static_cast<std::size_t>(i)];
                    const std::int64_t startDay = slot % 2 == 1 && endsNextDay ? localDay - 1 : localDay;
                    if (weekdayOf(localDay) != 0 && days->contains(weekdayOf(startDay)))
                        commands_[i].push_back({slot, state});
                }
            }
        }
        // A day off: nothing acts, and its first second switches OFF.
        for (std::size_t i = 1; i < days_.size(); ++i)
            if (days_[i] != days_[i - 1] && weekdayOf(days_[i]) == 0)
                commands_[static_cast<int>(i)] = {{0, RelayState::Off}};
        for (auto &[i, commands] : commands_)
            std::sort(commands.begin(), commands.end());
    }

    QStringList switchingsAt(std::int64_t second) const {
        QStringList names;
        const auto found = commands_.find(static_cast<int>(second - first_));
        if (found != commands_.end())
            for (const auto &[slot, state] : found->second)
                names << "R1 " + stateName(state);
        return names;
    }

    // The first switching after from, or the latest up to it, within the look of the table.
    std::optional<Switching> next(std::int64_t from) const {
        const auto found = commands_.upper_bound(static_cast<int>(from - first_));
        if (found == commands_.end() || first_ + found->first > from + look())
            return std::nullopt;
        return Switching{first_ + found->first, found->second.back().second};
    }
    std::optional<Switching> last(std::int64_t upTo) const {
        auto found = commands_.upper_bound(static_cast<int>(upTo - first_));
        if (found == commands_.begin())
            return std::nullopt;
        --found;
        if (first_ + found->first <= upTo - look())
            return std::nullopt;
        return Switching{first_ + found->first, found->second.back().second};
    }

private:
    std::int64_t look() const { return hasDays_ ? Week : Day; }

    std::int64_t first_;
    std::vector<std::int64_t> days_;
    // The seconds of the window by their local time of day.
    std::vector<std::vector<int>> secondsOf_;
    std::map<int, std::vector<std::pair<int, RelayState>>> commands_;
    bool hasDays_ = false;
};

sys_days dayOfSecond(std::int64_t utc) {
    return sys_days{std::chrono::days{floorDiv(utc, Day)}};
}

QString describeSecond(const std::optional<Switching> &found) {
    return found ? QString("%1 %2").arg(found->utcSecond).arg(stateName(found->state)) : QString("none");
}

} // namespace

class TestWeekSchedule : public QObject {
    Q_OBJECT

private:
    TzScope utc_{"UTC"};

private slots:
    // A row acts on its days; its end on the day of its start, the next day when it is earlier than the
    // start. Each case gives relay 1's switchings at one time of day over a week, as "weekday state".
    void daysOfARow_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QStringList>("acted");
        const QStringList weekdays{"1 ON", "2 ON", "3 ON", "4 ON", "5 ON"};
        QTest::newRow("1-5") << QStringList{"08:00:00||1-5"} << "08:00:00" << weekdays;
        QTest::newRow("6 7") << QStringList{"08:00:00||6 7"} << "08:00:00" << QStringList{"6 ON", "7 ON"};
        QTest::newRow("1 3 5") << QStringList{"08:00:00||1 3 5"} << "08:00:00"
                               << QStringList{"1 ON", "3 ON", "5 ON"};
        QTest::newRow("empty: every day")
            << QStringList{"08:00:00||"} << "08:00:00" << (weekdays + QStringList{"6 ON", "7 ON"});
        QTest::newRow("1-7: every day")
            << QStringList{"08:00:00||1-7"} << "08:00:00" << (weekdays + QStringList{"6 ON", "7 ON"});
        QTest::newRow("unreadable: no day") << QStringList{"08:00:00||lundi"} << "08:00:00" << QStringList{};
        QTest::newRow("reversed range: no day")
            << QStringList{"08:00:00||5-1"} << "08:00:00" << QStringList{};
        QTest::newRow("an unreadable row leaves the others")
            << QStringList{"08:00:00||8", "08:00:00||3"} << "08:00:00" << QStringList{"3 ON"};
        QTest::newRow("end without start, with days")
            << QStringList{"|08:00:00|5"} << "08:00:00" << QStringList{};
        QTest::newRow("rows of other days in one second")
            << QStringList{"08:00:00||6 7", "07:00:00|08:00:00|1-5"} << "08:00:00"
            << QStringList{"1 OFF", "2 OFF", "3 OFF", "4 OFF", "5 OFF", "6 ON", "7 ON"};
        QTest::newRow("end equal to start: after it")
            << QStringList{"08:00:00|08:00:00|5"} << "08:00:00" << QStringList{"5 ON", "5 OFF"};
        // 22:00-02:00 on a Friday ends on Saturday at 02:00.
        QTest::newRow("across midnight: start")
            << QStringList{"22:00:00|02:00:00|5"} << "22:00:00" << QStringList{"5 ON"};
        QTest::newRow("across midnight: end the next day")
            << QStringList{"22:00:00|02:00:00|5"} << "02:00:00" << QStringList{"6 OFF"};
        QTest::newRow("across midnight: Sunday's end on Monday")
            << QStringList{"22:00:00|02:00:00|7"} << "02:00:00" << QStringList{"1 OFF"};
        QTest::newRow("across midnight: 1-5 ends 2-6")
            << QStringList{"22:00:00|02:00:00|1-5"} << "02:00:00"
            << QStringList{"2 OFF", "3 OFF", "4 OFF", "5 OFF", "6 OFF"};
        QTest::newRow("the last second to midnight")
            << QStringList{"23:59:59|00:00:00|5"} << "00:00:00" << QStringList{"6 OFF"};
        QTest::newRow("midnight to the last second: the same day")
            << QStringList{"00:00:00|23:59:59|6 7"} << "23:59:59" << QStringList{"6 OFF", "7 OFF"};
        QTest::newRow("an end time that is not a time: no next day")
            << QStringList{"22:00:00|2:00:00|5"} << "02:00:00" << QStringList{};
    }

    void daysOfARow() {
        QFETCH(QStringList, rows);
        QFETCH(QString, time);
        QFETCH(QStringList, acted);
        WeekBench bench;
        bench.drive(1, rows);
        QVERIFY(bench.schedule.hasDays(1) || rows.first().endsWith("|") || rows.first().endsWith("1-7"));
        QCOMPARE(weekOf(bench, time), acted);
    }

    // A day of a holiday period acts as its rule's weekday; a day off acts not at all and switches OFF at
    // its first second; the end of a row across midnight follows the day of its start. Holidays are written
    // as in the holiday file, the week of 15 June 2026 (Monday) to 21 June (Sunday).
    void holidays_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("holidays");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QStringList>("acted");
        const QStringList everyDay{"08:00:00||"};
        QTest::newRow("a Wednesday as Sunday, the default")
            << QStringList{"08:00:00||1-5"} << "2026-06-17,2026-06-17"
            << "08:00:00" << QStringList{"1 ON", "2 ON", "4 ON", "5 ON"};
        QTest::newRow("a Wednesday as Saturday") << QStringList{"08:00:00||6"} << "2026-06-17,2026-06-17,6"
                                                 << "08:00:00" << QStringList{"3 ON", "6 ON"};
        QTest::newRow("a day off: nothing acts")
            << everyDay << "2026-06-17,2026-06-17,off"
            << "08:00:00" << QStringList{"1 ON", "2 ON", "4 ON", "5 ON", "6 ON", "7 ON"};
        QTest::newRow("a day off: OFF at its first second") << everyDay << "2026-06-17,2026-06-17,off"
                                                            << "00:00:00" << QStringList{"3 OFF"};
        QTest::newRow("a day off: OFF instead of a start at midnight")
            << QStringList{"00:00:00|06:00:00|"} << "2026-06-17,2026-06-18,off"
            << "00:00:00" << QStringList{"1 ON", "2 ON", "3 OFF", "4 OFF", "5 ON", "6 ON", "7 ON"};
        // Saturday begins a holiday at midnight: Friday's row still ends at 02:00.
        QTest::newRow("holiday from midnight: the start's day decides")
            << QStringList{"22:00:00|02:00:00|5"} << "2026-06-20,2026-06-21"
            << "02:00:00" << QStringList{"6 OFF"};
        QTest::newRow("a day off from midnight: no end acts on it")
            << QStringList{"22:00:00|02:00:00|5"} << "2026-06-20,2026-06-21,off"
            << "02:00:00" << QStringList{};
        QTest::newRow("a day off from midnight: OFF at midnight")
            << QStringList{"22:00:00|02:00:00|5"} << "2026-06-20,2026-06-21,off"
            << "00:00:00" << QStringList{"6 OFF", "7 OFF"};
        // Friday acts as Saturday and the holiday ends at midnight: the row started on Friday ends on
        // Saturday as a Saturday's row; a Friday's row does not.
        QTest::newRow("holiday to midnight: its row ends after it")
            << QStringList{"22:00:00|02:00:00|6"} << "2026-06-19,2026-06-19,6"
            << "02:00:00" << QStringList{"6 OFF", "7 OFF"};
        QTest::newRow("holiday to midnight: its start")
            << QStringList{"22:00:00|02:00:00|6"} << "2026-06-19,2026-06-19,6"
            << "22:00:00" << QStringList{"5 ON", "6 ON"};
        QTest::newRow("holiday to midnight: the weekday's row does not end")
            << QStringList{"22:00:00|02:00:00|5"} << "2026-06-19,2026-06-19,6"
            << "02:00:00" << QStringList{};
        // Wednesday off: neither its own 02:00 end acts nor, on Thursday, the end of its start.
        QTest::newRow("a day off: no end of its own nor of its start")
            << QStringList{"22:00:00|02:00:00|"} << "2026-06-17,2026-06-17,off"
            << "02:00:00" << QStringList{"1 OFF", "2 OFF", "5 OFF", "6 OFF", "7 OFF"};
        // Overlapping periods: the first listed holds.
        QTest::newRow("overlap: the week off listed first")
            << QStringList{"08:00:00||3"} << "2026-06-15,2026-06-21,off\n2026-06-17,2026-06-17,3"
            << "08:00:00" << QStringList{};
        QTest::newRow("overlap: the Wednesday listed first")
            << QStringList{"08:00:00||3"} << "2026-06-17,2026-06-17,3\n2026-06-15,2026-06-21,off"
            << "08:00:00" << QStringList{"3 ON"};
        QTest::newRow("overlap: the Wednesday listed first, midnight")
            << QStringList{"08:00:00||3"} << "2026-06-17,2026-06-17,3\n2026-06-15,2026-06-21,off"
            << "00:00:00" << QStringList{"1 OFF", "2 OFF", "4 OFF", "5 OFF", "6 OFF", "7 OFF"};
        QTest::newRow("a table without days keeps its holidays")
            << QStringList{"08:00:00|"} << "2026-06-16,2026-06-16,off"
            << "08:00:00" << QStringList{"1 ON", "3 ON", "4 ON", "5 ON", "6 ON", "7 ON"};
    }

    void holidays() {
        QFETCH(QStringList, rows);
        QFETCH(QString, holidays);
        QFETCH(QString, time);
        QFETCH(QStringList, acted);
        WeekBench bench;
        bench.drive(1, rows);
        bench.schedule.setHolidays(holidaysOf(holidays));
        QCOMPARE(weekOf(bench, time), acted);
    }

    // The next and the last switching look a week ahead and back where the table has days, a day
    // otherwise; holidays count. Switchings are "day of June, time, state".
    void lookAheadAndBack_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("holidays");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("latest");
        const QStringList friday{"22:00:00|02:00:00|5"};
        QTest::newRow("Friday night: the end on Saturday")
            << friday << "" << qint64(june(19, 23, 0, 0)) << "20 02:00:00 OFF"
            << "19 22:00:00 ON";
        QTest::newRow("Thursday night: not Thursday's end")
            << friday << "" << qint64(june(18, 23, 0, 0)) << "19 22:00:00 ON"
            << "13 02:00:00 OFF";
        QTest::newRow("Friday morning: last week's end")
            << friday << "" << qint64(june(19, 3, 0, 0)) << "19 22:00:00 ON"
            << "13 02:00:00 OFF";
        QTest::newRow("Monday after a weekend: Friday's end")
            << QStringList{"08:00:00|18:00:00|5"} << "" << qint64(june(22, 10, 0, 0)) << "26 08:00:00 ON"
            << "19 18:00:00 OFF";
        QTest::newRow("a week less a second back")
            << QStringList{"08:00:00||1"} << "" << qint64(june(22, 7, 59, 59)) << "22 08:00:00 ON"
            << "15 08:00:00 ON";
        // Monday 22 acts as Tuesday: last Monday's 10:00:00 is a whole week back, its 10:00:01 not quite.
        QTest::newRow("exactly a week back is out") << QStringList{"10:00:00||1"} << "2026-06-22,2026-06-22,2"
                                                    << qint64(june(22, 10, 0, 0)) << "29 10:00:00 ON"
                                                    << "none";
        QTest::newRow("a week less a second back is in")
            << QStringList{"10:00:01||1"} << "2026-06-22,2026-06-22,2" << qint64(june(22, 10, 0, 0)) << "none"
            << "15 10:00:01 ON";
        QTest::newRow("a holiday over the whole look back")
            << QStringList{"08:00:00|18:00:00|1-5"} << "2026-06-14,2026-06-22" << qint64(june(22, 12, 0, 0))
            << "23 08:00:00 ON"
            << "none";
        QTest::newRow("days off over the whole look back")
            << QStringList{"08:00:00|18:00:00|1-5"} << "2026-06-14,2026-06-22,off"
            << qint64(june(22, 12, 0, 0)) << "23 08:00:00 ON"
            << "22 00:00:00 OFF";
        QTest::newRow("days off ahead") << QStringList{"08:00:00|18:00:00|1-5"} << "2026-06-23,2026-07-05,off"
                                        << qint64(june(22, 12, 0, 0)) << "22 18:00:00 OFF"
                                        << "22 08:00:00 ON";
        QTest::newRow("after the day's end, days off ahead")
            << QStringList{"08:00:00|18:00:00|1-5"} << "2026-06-23,2026-07-05,off"
            << qint64(june(22, 19, 0, 0)) << "23 00:00:00 OFF"
            << "22 18:00:00 OFF";
        QTest::newRow("no days: a day back")
            << QStringList{"08:00:00||"} << "" << qint64(june(22, 7, 59, 59)) << "22 08:00:00 ON"
            << "21 08:00:00 ON";
        QTest::newRow("no days, yesterday off: its midnight is out of the day")
            << QStringList{"08:00:00||"} << "2026-06-21,2026-06-21,off" << qint64(june(22, 7, 59, 59))
            << "22 08:00:00 ON"
            << "none";
    }

    void lookAheadAndBack() {
        QFETCH(QStringList, rows);
        QFETCH(QString, holidays);
        QFETCH(qint64, now);
        QFETCH(QString, next);
        QFETCH(QString, latest);
        WeekBench bench(now);
        bench.drive(1, rows);
        bench.schedule.setHolidays(holidaysOf(holidays));
        QCOMPARE(bench.describe(bench.schedule.nextSwitching(1, now)), next);
        QCOMPARE(bench.describe(bench.schedule.lastSwitching(1, now)), latest);
    }

    // Relays 1, 3 and 8 switch the same second: their frames go in relay order, whatever the order of
    // their tables' rows, and a relay that is not driven gets none, although its table switches.
    void relaysSwitchInRelayOrder() {
        WeekBench bench(june(15, 7, 59, 59));
        bench.drive(8, {"07:00:00|08:00:00|", "08:00:00||1"});
        bench.drive(3, {"08:00:00||1-5"});
        bench.drive(1, {"07:00:00|08:00:00|1"});
        bench.tables[4] = tableOf({"08:00:00||"});
        QCOMPARE(bench.schedule.relays(), (std::vector<int>{1, 3, 8}));
        bench.scheduler.tick();
        bench.clock.advance(1000);
        bench.scheduler.tick();
        QCOMPARE(frameNames(bench.link), (QStringList{"R1 OFF", "R3 ON", "R8 OFF", "R8 ON"}));
        QCOMPARE(bench.history, (QStringList{"08:00:00 relay 1", "08:00:00 relay 3", "08:00:00 relay 8",
                                             "08:00:00 relay 8"}));
        QCOMPARE(bench.scheduler.relayState(1), RelayState::Off);
        QCOMPARE(bench.scheduler.relayState(3), RelayState::On);
        QCOMPARE(bench.scheduler.relayState(8), RelayState::On);
        QCOMPARE(bench.scheduler.relayState(5), RelayState::None);
    }

    // A relay under an override sends nothing while the others switch; its until-next mode ends at its
    // own table's next switching, not at another relay's.
    void overrideOfOneRelayWhileAnotherSwitches() {
        WeekBench bench(june(15, 7, 59, 58));
        bench.drive(1, {"08:00:00|09:00:00|1-5"});
        bench.drive(3, {"07:00:00|08:00:02|1-5"});
        bench.drive(8, {"08:00:00|09:00:00|1-5"});
        bench.scheduler.tick();
        bench.scheduler.changeMode(OverrideMode::Off, 8);
        bench.scheduler.changeMode(OverrideMode::OnUntilNext, 3);
        QCOMPARE(frameNames(bench.link), (QStringList{"R8 OFF", "R3 ON"}));
        bench.link.frames.clear();
        bench.history.clear();
        for (int tick = 0; tick < 4; ++tick) {
            bench.clock.advance(1000);
            bench.scheduler.tick();
        }
        // 08:00:00 switches relays 1 and 8: relay 1 alone acts. 08:00:02 ends relay 3's until-next mode.
        QCOMPARE(frameNames(bench.link), (QStringList{"R1 ON", "R3 OFF"}));
        QCOMPARE(bench.history,
                 (QStringList{"08:00:00 relay 1", "08:00:02 relay 3 auto", "08:00:02 relay 3"}));
        QCOMPARE(bench.scheduler.mode(3), OverrideMode::Auto);
        QCOMPARE(bench.scheduler.mode(8), OverrideMode::Off);
        QCOMPARE(bench.scheduler.relayState(8), RelayState::Off);
        // Relay 8 back to Auto: the state its table's last switching left, 08:00:00's ON.
        bench.scheduler.changeMode(OverrideMode::Auto, 8);
        QCOMPARE(frameNames(bench.link), (QStringList{"R1 ON", "R3 OFF", "R8 ON"}));
    }

    // After a freeze each relay gets one frame, the last state its switchings left, in relay order; the
    // history has every switching.
    void catchUpSendsOneFramePerRelay() {
        WeekBench bench(june(19, 21, 59, 50));
        bench.drive(1, {"22:00:00|22:00:05|5", "22:00:10||5"});
        bench.drive(3, {"22:00:01|22:00:03|5", "22:00:04|22:00:04|5"});
        bench.drive(8, {"21:00:00|22:00:02|"});
        bench.drive(6, {"22:00:02||6"});
        bench.scheduler.tick();
        bench.clock.advance(30'000);
        bench.scheduler.tick();
        QCOMPARE(frameNames(bench.link), (QStringList{"R1 ON", "R3 OFF", "R8 OFF"}));
        QCOMPARE(bench.history, (QStringList{"22:00:00 relay 1", "22:00:01 relay 3", "22:00:02 relay 8",
                                             "22:00:03 relay 3", "22:00:04 relay 3", "22:00:04 relay 3",
                                             "22:00:05 relay 1", "22:00:10 relay 1"}));
        QCOMPARE(bench.scheduler.relayState(6), RelayState::None);
    }

    // The resume after the program was off for days finds each relay's state over a week where its table
    // has days, over a day otherwise, and sends one frame a driven relay in relay order. It is Monday
    // 22 June, 10:00.
    void resumeAfterDaysOff_data() {
        QTest::addColumn<QStringList>("relay1");
        QTest::addColumn<QStringList>("relay4");
        QTest::addColumn<QString>("holidays");
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("Friday's end and Friday's start")
            << QStringList{"08:00:00|18:00:00|5"} << QStringList{"22:00:00||5"} << ""
            << QStringList{"R1 OFF", "R4 ON"};
        QTest::newRow("the start of three days ago")
            << QStringList{"08:00:00||5"} << QStringList{"08:00:00|09:00:00|1 3"} << ""
            << QStringList{"R1 ON", "R4 OFF"};
        QTest::newRow("no days: only the last day")
            << QStringList{"11:00:00|12:00:00|"} << QStringList{"08:00:00|09:00:00|6"} << ""
            << QStringList{"R1 OFF", "R4 OFF"};
        QTest::newRow("nothing in a week, nothing that comes")
            << QStringList{"11:00:00||3"} << QStringList{"8:00:00|"} << "2026-06-17,2026-06-17,4"
            << QStringList{};
        QTest::newRow("a weekend off") << QStringList{"22:00:00||5"} << QStringList{"08:00:00||1-7"}
                                       << "2026-06-20,2026-06-21,off" << QStringList{"R1 OFF", "R4 ON"};
        QTest::newRow("a holiday Friday acting as Sunday")
            << QStringList{"22:00:00||5", "12:00:00|13:00:00|7"} << QStringList{"09:00:00|"}
            << "2026-06-19,2026-06-19" << QStringList{"R1 OFF", "R4 ON"};
    }

    void resumeAfterDaysOff() {
        QFETCH(QStringList, relay1);
        QFETCH(QStringList, relay4);
        QFETCH(QString, holidays);
        QFETCH(QStringList, frames);
        WeekBench bench(june(22, 10, 0, 0));
        bench.drive(1, relay1);
        bench.drive(4, relay4);
        bench.schedule.setHolidays(holidaysOf(holidays));
        const std::vector<RelayCommand> sent = bench.scheduler.resume();
        QCOMPARE(frameNames(bench.link), frames);
        QCOMPARE(sent.size(), std::size_t(2));
        QCOMPARE(sent[0].relay, 1);
        QCOMPARE(sent[1].relay, 4);
        QVERIFY(bench.history.isEmpty());
        // The resumed seconds are handled: the tick of this second sends nothing more.
        bench.clock.advance(300);
        bench.scheduler.tick();
        QCOMPARE(frameNames(bench.link), frames);
    }

    // An until-next mode kept over a weekend ends at its relay's next switching days later, found over the
    // week where the table has days: at a start before it the override holds, at one after it Auto again.
    void untilNextModeAcrossAWeekend_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("history");
        QTest::newRow("Sunday: still held")
            << qint64(june(21, 12, 0, 0)) << QStringList{"R2 ON"} << QStringList{};
        QTest::newRow("Monday after 08:00: ended")
            << qint64(june(22, 9, 0, 0)) << QStringList{} << QStringList{"09:00:00 relay 2 auto"};
    }

    void untilNextModeAcrossAWeekend() {
        QFETCH(qint64, start);
        QFETCH(QStringList, frames);
        QFETCH(QStringList, history);
        WeekBench bench(start);
        bench.drive(1, {"12:00:00||"});
        bench.drive(2, {"08:00:00|17:00:00|1-5"});
        bench.scheduler.holdMode(OverrideMode::OnUntilNext, june(19, 18, 0, 0), 2);
        const std::vector<int> held = bench.scheduler.startMode();
        QCOMPARE(held.size(), std::size_t(frames.isEmpty() ? 0 : 1));
        QCOMPARE(frameNames(bench.link), frames);
        QCOMPARE(bench.history, history);
        QCOMPARE(bench.scheduler.mode(2), frames.isEmpty() ? OverrideMode::Auto : OverrideMode::OnUntilNext);
    }

    // A table replaced while running: each driven relay in Auto is set as its new table's last switching
    // over its look back leaves it, a frame only where its state changes, in relay order.
    void reconcileOfEveryRelay() {
        WeekBench bench(june(22, 10, 0, 0));
        bench.drive(1, {"08:00:00|18:00:00|1-5"});
        bench.drive(3, {"08:00:00|18:00:00|1-5"});
        bench.drive(5, {"08:00:00|18:00:00|1-5"});
        bench.scheduler.resume();
        QCOMPARE(frameNames(bench.link), (QStringList{"R1 ON", "R3 ON", "R5 ON"}));
        bench.link.frames.clear();
        // Relay 3 now acts on weekends only: Sunday's 18:00 left it OFF. Relay 5's table is emptied.
        bench.tables[2] = tableOf({"08:00:00|18:00:00|6 7"});
        bench.tables[4] = tableOf({});
        QCOMPARE(bench.scheduler.reconcile(), RelayState::None);
        QCOMPARE(frameNames(bench.link), (QStringList{"R3 OFF", "R5 OFF"}));
        QVERIFY(bench.history.isEmpty());
    }

    // The walk by day agrees with a second-by-second reference worked out from the rows on random tables
    // with days and holidays, through weeks with changes of offset: the switchings at each second that
    // switches, and the next and last switching from random seconds.
    void agreesWithASecondBySecondReference_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("change"); // a second the weeks looked at lie around
        QTest::newRow("UTC") << QByteArray("UTC") << qint64(june(17, 12, 0, 0));
        QTest::newRow("Paris, spring") << QByteArray("Europe/Paris") << qint64(utcSecond(2026, 3, 29, 1));
        QTest::newRow("Paris, autumn") << QByteArray("Europe/Paris") << qint64(utcSecond(2026, 10, 25, 1));
        // Chile moves from midnight: 6 September 2026 begins at 01:00, 5 April 2026 repeats 23:00-24:00.
        QTest::newRow("Santiago, no midnight")
            << QByteArray("America/Santiago") << qint64(utcSecond(2026, 9, 6, 4));
        QTest::newRow("Santiago, a repeated hour")
            << QByteArray("America/Santiago") << qint64(utcSecond(2026, 4, 5, 3));
    }

    void agreesWithASecondBySecondReference() {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, change);
#ifdef Q_OS_WIN
        // The zone of Windows is the system's, which TZ does not change.
        if (zone != "UTC")
            QSKIP("the zone cannot be set here");
#endif
        TzScope scope(zone.constData());
        // Queries from the two days around the change, which look a week either way.
        const std::int64_t from = change - Day;
        ReferenceWeek reference(from - Week - Day, 2 * Day + 2 * Week + 2 * Day);
        const std::vector<std::string> times = {"00:00:00", "23:59:59", "02:30:00", "02:00:00",
                                                "01:59:59", "03:00:00", "23:30:00", "00:30:00",
                                                "12:00:00", "22:00:00", "2:30:00",  ""};
        const std::vector<std::string> days = {"",  "",  "1-5",   "6 7", "1 3 5", "7",
                                               "1", "6", "2-4 6", "1-7", "x"};
        std::mt19937 random(20261218);
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        const auto oneOf = [&](const std::vector<std::string> &texts) {
            return texts[static_cast<std::size_t>(pick(int(texts.size())))];
        };
        WeekBench bench(change);
        for (int round = 0; round < 12; ++round) {
            ScheduleTable table;
            table.setColumnCount(3);
            table.setRowCount(2 + pick(4));
            table.writeHeaders();
            for (int row = 1; row < table.rowCount(); ++row) {
                table.setCell(0, row, oneOf(times));
                table.setCell(1, row, oneOf(times));
                table.setCell(2, row, oneOf(days));
            }
            std::vector<HolidayPeriod> holidays;
            for (int period = pick(3); period > 0; --period) {
                const sys_days first{dayOfSecond(change) + std::chrono::days{pick(17) - 8}};
                const int rule = pick(8);
                holidays.push_back({first, first + std::chrono::days{pick(5)},
                                    rule == 0 ? HolidayRule::off() : HolidayRule::actsAs(rule)});
            }
            bench.tables[0] = table;
            bench.schedule.setHolidays(holidays);
            reference.follow(table, holidays);
            const QByteArray what = QByteArray::fromStdString(scheduleText(table)) +
                                    QByteArray::fromStdString(holidayFileText(holidays));

            const QString with = "with\n" + QString::fromUtf8(what);
            // The switchings over the two days, one after the other, and what each second of them sends.
            for (std::int64_t cursor = from - 1;;) {
                const std::optional<Switching> expected = reference.next(cursor);
                QVERIFY2(describeSecond(bench.schedule.nextSwitching(1, cursor)) == describeSecond(expected),
                         qPrintable(QString("next from %1: %2 instead of %3 %4")
                                        .arg(cursor)
                                        .arg(describeSecond(bench.schedule.nextSwitching(1, cursor)),
                                             describeSecond(expected), with)));
                if (!expected || expected->utcSecond >= from + 2 * Day)
                    break;
                cursor = expected->utcSecond;
                QVERIFY2(bench.switchingsAt(cursor) == reference.switchingsAt(cursor),
                         qPrintable(QString("at %1: %2 instead of %3 %4")
                                        .arg(cursor)
                                        .arg(bench.switchingsAt(cursor).join(", "),
                                             reference.switchingsAt(cursor).join(", "), with)));
            }
            for (int query = 0; query < 8; ++query) {
                const std::int64_t at = from + pick(int(2 * Day));
                QVERIFY2(describeSecond(bench.schedule.lastSwitching(1, at)) ==
                             describeSecond(reference.last(at)),
                         qPrintable(QString("last up to %1: %2 instead of %3 %4")
                                        .arg(at)
                                        .arg(describeSecond(bench.schedule.lastSwitching(1, at)),
                                             describeSecond(reference.last(at)), with)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestWeekSchedule)
#include "test_week_schedule.moc"
