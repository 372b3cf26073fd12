#include "control/time_text_index.h"
#include "schedule/schedule_file.h"
#include "schedule/week_days.h"

#include "tests/support/failing_allocation.h"
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace programmateur;

namespace {

// Time texts of 8 and 7 bytes, texts that look like them, and others the index leaves out.
const std::vector<std::string> Texts = {
    "",
    "08:30:00",
    "8:30:00",
    "08:30:01",
    "08.30.00",
    "08:30:00 ",
    "abcdefg",
    "0\xC3\xA9:30:0",
    "a text longer than fifteen bytes",
    "D\303\251but",
};

bool canBeTimeText(const std::string &text) {
    if (text.size() != 7 && text.size() != 8)
        return false;
    for (const char c : text)
        if (c == '\0' || static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

// What the index must give, found by walking the table.
std::vector<std::int32_t> walkedMatches(const ScheduleTable &table, const std::string &text) {
    std::vector<std::int32_t> cells;
    for (int row = 1; row < table.rowCount(); ++row)
        for (int col = 0; col < std::min(table.columnCount(), 2); ++col)
            if (table.cell(col, row) == text)
                cells.push_back(row * 2 + col);
    return cells;
}

int walkedFirstStartRow(const ScheduleTable &table) {
    for (int row = 1; row < table.rowCount() && table.columnCount() > 0; ++row)
        if (!table.cell(0, row).empty())
            return row;
    return 0;
}

// Empty when the index agrees with a walk of the table, else what differs.
std::string disagreementOf(const ScheduleTable &table, const TimeTextIndex &index) {
    if (index.firstStartRow() != walkedFirstStartRow(table))
        return "first start row " + std::to_string(index.firstStartRow());
    // The texts of the table's cells, and others.
    std::set<std::string> probes(Texts.begin(), Texts.end());
    for (int row = 0; row < table.rowCount(); ++row)
        for (int col = 0; col < std::min(table.columnCount(), 2); ++col)
            probes.insert(table.cell(col, row));
    for (const std::string &text : probes) {
        const std::vector<std::int32_t> found = index.matches(text);
        const std::vector<std::int32_t> walked = walkedMatches(table, text);
        // Texts that cannot be a time text may be left out of the index.
        if (!canBeTimeText(text) && found.empty())
            continue;
        if (!std::equal(found.begin(), found.end(), walked.begin(), walked.end()))
            return "matches of \"" + text + "\"";
    }
    return {};
}

// A file of lines of random texts, with now and then an empty line or a third field.
std::string randomFile(std::mt19937 &random) {
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto text = [&] { return Texts[static_cast<std::size_t>(pick(0, static_cast<int>(Texts.size()) - 1))]; };
    std::string file;
    for (int line = pick(0, 30); line > 0; --line) {
        if (pick(0, 9) == 0) {
            file += "\r\n";
            continue;
        }
        file += text() + "," + text();
        if (pick(0, 9) == 0)
            file += "," + text();
        file += "\r\n";
    }
    return file;
}

} // namespace

class TestTimeTextIndex : public QObject {
    Q_OBJECT

private slots:
    // Every kind of change in random order, the index compared with a walk of the table after each.
    void agreesWithAWalkOfTheTableThroughEveryChange() {
        std::mt19937 random(20250613);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto text = [&] {
            return Texts[static_cast<std::size_t>(pick(0, static_cast<int>(Texts.size()) - 1))];
        };
        ScheduleTable table;
        table.writeHeaders();
        const TimeTextIndex index(table);
        for (int step = 0; step < 20000; ++step) {
            const int operation = pick(0, 19);
            try {
                if (operation <= 11) {
                    table.setCell(pick(0, table.columnCount()), pick(0, table.rowCount()), text());
                } else if (operation == 12) {
                    table.setRowCount(pick(0, 70));
                } else if (operation == 13) {
                    table.setColumnCount(pick(0, 3));
                } else if (operation == 14) {
                    applyScheduleText(table, randomFile(random));
                } else if (operation == 15) {
                    table.clearTable();
                } else if (operation == 16 && table.columnCount() > 0 && table.rowCount() > 0) {
                    table.beginUpdate();
                    for (int i = pick(0, 5); i > 0; --i)
                        table.setCell(pick(0, table.columnCount() - 1), pick(0, table.rowCount() - 1),
                                      text());
                    table.endUpdate();
                } else if (operation == 17) {
                    std::vector<std::string> row{text(), text()};
                    table.appendRow(row, 2);
                } else if (operation == 18) {
                    ScheduleTable other(2, pick(0, 12));
                    for (int row = 1; row < other.rowCount(); ++row)
                        other.setCell(pick(0, 1), row, text());
                    table = other;
                } else {
                    // Emptying start cells one after another moves the first start row down the table.
                    for (int row = 1; row < table.rowCount() && table.columnCount() > 0; row += pick(1, 3))
                        table.setCell(0, row, "");
                }
            } catch (const CellIndexError &) {
                // A cell outside the table, written on purpose: the table stays as it was.
            }
            const std::string disagreement = disagreementOf(table, index);
            QVERIFY2(disagreement.empty(), ("step " + std::to_string(step) + ": " + disagreement).c_str());
        }
    }

    // The days of each row and whether its end comes the next day follow every change of the table, the
    // days cell's and the start and end cells' alike: find() agrees with a walk of the table after each.
    void rowFlagsFollowEveryChange() {
        const std::vector<std::string> times = {"22:00:00", "02:00:00", "2:00:00", "02.00.00", ""};
        const std::vector<std::string> days = {"", "1-5", "6 7", "1-7", "lundi", "5-1", "02:00:00"};
        std::mt19937 random(20261218);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        auto oneOf = [&](const std::vector<std::string> &texts) {
            return texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))];
        };
        ScheduleTable table(3, 6);
        table.writeHeaders();
        const TimeTextIndex index(table);
        for (int step = 0; step < 5000; ++step) {
            const int operation = pick(12);
            if (operation < 8 && table.columnCount() > 0 && table.rowCount() > 1) {
                const int col = pick(std::min(table.columnCount(), 3));
                table.setCell(col, 1 + pick(table.rowCount() - 1), col == 2 ? oneOf(days) : oneOf(times));
            } else if (operation == 8) {
                table.setColumnCount(1 + pick(4));
            } else if (operation == 9) {
                table.setRowCount(pick(9));
            } else if (operation == 10) {
                std::string file = "a,b,c\r\n";
                for (int line = pick(6); line > 0; --line)
                    file += oneOf(times) + "," + oneOf(times) + (pick(2) ? "," + oneOf(days) : "") + "\r\n";
                applyScheduleText(table, file);
            } else {
                ScheduleTable other(3, 1 + pick(6));
                for (int row = 1; row < other.rowCount(); ++row)
                    other.setCell(2, row, oneOf(days));
                table = other;
            }
            // The walk: a row's days, every day without a days column, none where they cannot be read.
            const auto flagsOf = [&](int row) {
                std::uint8_t flags = WeekDays::everyDay().bits();
                if (table.columnCount() > ScheduleTable::DaysColumn) {
                    const std::optional<WeekDays> read =
                        readWeekDays(table.cell(ScheduleTable::DaysColumn, row));
                    flags = static_cast<std::uint8_t>(read ? read->bits() : 0);
                }
                const std::string start = table.columnCount() > 0 ? table.cell(0, row) : std::string();
                const std::string end = table.columnCount() > 1 ? table.cell(1, row) : std::string();
                const bool late = start == "22:00:00";
                const bool early = end == "02:00:00" || end == "2:00:00" || end == "02.00.00";
                return static_cast<std::uint8_t>(flags | (late && early ? TimeTextIndex::EndsNextDay : 0));
            };
            bool hasDays = false;
            for (int row = 1; row < table.rowCount(); ++row)
                hasDays = hasDays || (flagsOf(row) & TimeTextIndex::DayBits) != TimeTextIndex::DayBits;
            for (const std::string &text : {std::string("22:00:00"), std::string("02:00:00")}) {
                TimeTextIndex::Found found;
                index.find(text, found);
                QVERIFY2(found.hasDays == hasDays, ("step " + std::to_string(step)).c_str());
                QCOMPARE(found.matchFlags.size(), found.matchSlots.size());
                for (std::size_t i = 0; i < found.matchSlots.size(); ++i)
                    QVERIFY2(
                        found.matchFlags[i] == flagsOf(found.matchSlots[i] / 2),
                        ("step " + std::to_string(step) + ", slot " + std::to_string(found.matchSlots[i]))
                            .c_str());
            }
            QCOMPARE(index.texts().hasDays, hasDays);
        }
    }

    void matchesAreTheStartAndEndCellsInRowOrder() {
        ScheduleTable table(3, 8);
        table.setCell(0, 0, "08:30:00"); // the header row never matches
        table.setCell(1, 2, "08:30:00");
        table.setCell(0, 5, "08:30:00");
        table.setCell(1, 5, "08:30:00");
        table.setCell(2, 6, "08:30:00"); // nor does a third column
        table.setCell(0, 7, "8:30:00");
        const TimeTextIndex index(table);
        const std::vector<std::int32_t> eight = index.matches("08:30:00");
        QCOMPARE(std::vector<std::int32_t>(eight.begin(), eight.end()),
                 (std::vector<std::int32_t>{5, 10, 11}));
        const std::vector<std::int32_t> seven = index.matches("8:30:00");
        QCOMPARE(std::vector<std::int32_t>(seven.begin(), seven.end()), std::vector<std::int32_t>{14});
        QVERIFY(index.matches("08:30:01").empty());
        QVERIFY(index.matches("08:30:0").empty());
        QCOMPARE(index.firstStartRow(), 5);

        // An end cell typed in before the start cell of the same row still comes after it.
        table.setCell(0, 2, "08:30:00");
        const std::vector<std::int32_t> after = index.matches("08:30:00");
        QCOMPARE(std::vector<std::int32_t>(after.begin(), after.end()),
                 (std::vector<std::int32_t>{4, 5, 10, 11}));
        QCOMPARE(index.firstStartRow(), 2);
    }

    void emptyAndOneColumnTables() {
        ScheduleTable table;
        table.setCell(0, 3, "08:30:00");
        table.setCell(1, 3, "08:30:00");
        table.setCell(0, 9, "09:00:00");
        const TimeTextIndex index(table);

        table.setColumnCount(1);
        QCOMPARE(index.firstStartRow(), 3);
        QVERIFY(index.matches("08:30:00").size() == 1 && index.matches("08:30:00")[0] == 6);

        table.setColumnCount(0);
        QCOMPARE(index.firstStartRow(), 0);
        QVERIFY(index.matches("08:30:00").empty());
        QVERIFY(index.matches("09:00:00").empty());

        applyScheduleText(table, "H\r\n\r\n07:00:00\r\n");
        QCOMPARE(index.firstStartRow(), 1);
        QCOMPARE(index.matches("07:00:00").size(), std::size_t{1});
    }

    // Between beginUpdate and endUpdate changes are not told one by one: a query still sees the table.
    void queriesDuringABatchSeeTheTableAsItIs() {
        ScheduleTable table;
        const TimeTextIndex index(table);
        table.beginUpdate();
        table.setCell(0, 4, "08:30:00");
        QCOMPARE(index.firstStartRow(), 4);
        table.setCell(0, 2, "08:30:00");
        QCOMPARE(index.matches("08:30:00").size(), std::size_t{2});
        QCOMPARE(index.firstStartRow(), 2);
        table.endUpdate();
        table.setCell(0, 2, "");
        QCOMPARE(index.firstStartRow(), 4);
    }

    // Emptying the first start cell finds the next one, across the words of the row bitmap.
    void firstStartRowFollowsEdits() {
        ScheduleTable table(2, 200);
        const TimeTextIndex index(table);
        QCOMPARE(index.firstStartRow(), 0);
        const std::vector<int> rows{130, 64, 63, 65, 1};
        for (const int row : rows)
            table.setCell(0, row, "x");
        QCOMPARE(index.firstStartRow(), 1);
        const std::vector<int> next{63, 64, 65, 130, 0};
        for (std::size_t i = 0; i < next.size(); ++i) {
            table.setCell(0, i == 0 ? 1 : next[i - 1], "");
            QCOMPARE(index.firstStartRow(), next[i]);
        }
        // Only a start cell counts.
        table.setCell(1, 2, "08:30:00");
        QCOMPARE(index.firstStartRow(), 0);
    }

    // Another thread reads the index while the table's thread changes the table: each find() sees the table
    // before a change or after it, never a mixture, whether the change is a cell edit or a whole new
    // table.
    void findOnAnotherThreadSeesWholeTables() {
        ScheduleTable table(2, 200);
        const TimeTextIndex index(table);
        // Two tables that share no slot of "08:30:00", and a cell that comes and goes.
        ScheduleTable even(2, 200), odd(2, 150);
        for (int row = 2; row < 200; row += 2)
            even.setCell(row % 4 == 0 ? 0 : 1, row, "08:30:00");
        for (int row = 1; row < 150; row += 2)
            odd.setCell(0, row, "08:30:00");
        const auto slotsOf = [](const ScheduleTable &t) {
            const TimeTextIndex own(t);
            TimeTextIndex::Found found;
            own.find("08:30:00", found);
            return found.matchSlots;
        };
        std::vector<std::int32_t> evenSlots = slotsOf(even), oddSlots = slotsOf(odd);
        std::vector<std::int32_t> oddWithCell = oddSlots;
        oddWithCell.insert(std::upper_bound(oddWithCell.begin(), oddWithCell.end(), 2 * 100), 2 * 100);
        const std::set<std::vector<std::int32_t>> whole{{}, evenSlots, oddSlots, oddWithCell};
        QCOMPARE(whole.size(), std::size_t{4});

        std::atomic<bool> done = false;
        std::atomic<int> finds = 0;
        std::vector<std::int32_t> mixture;
        std::thread reader([&] {
            TimeTextIndex::Found found;
            while (!done) {
                index.find("08:30:00", found);
                if (!whole.contains(found.matchSlots)) {
                    mixture = found.matchSlots;
                    return;
                }
                ++finds;
            }
        });
        // Changes go on until the reader has looked many times, whichever thread the system runs first.
        for (int round = 0; (round < 300 || finds < 2000) && round < 1'000'000 && mixture.empty(); ++round) {
            table = round % 2 == 0 ? even : odd;
            if (round % 2 == 1) {
                table.setCell(0, 100, "08:30:00");
                table.setCell(0, 100, "");
            }
        }
        done = true;
        reader.join();
        QVERIFY2(mixture.empty(), qPrintable(QString::number(mixture.size())));
        QVERIFY(finds > 0);
    }

    // A change whose allocations fail, one after another in turn, leaves an index that still agrees
    // with the table at the next query, whether the table took the change or not.
    void agreesAfterAFailedAllocation_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("cell edit") << 0;
        QTest::newRow("row count") << 1;
        QTest::newRow("load") << 2;
    }

    void agreesAfterAFailedAllocation() {
        QFETCH(int, change);
        std::mt19937 random(20250614);
        const std::string file = randomFile(random);
        for (long allocations = 0; allocations < 10000; ++allocations) {
            ScheduleTable table(2, 40);
            for (int row = 1; row < 40; ++row)
                table.setCell(row % 2, row, Texts[static_cast<std::size_t>(row) % Texts.size()]);
            const TimeTextIndex index(table);
            failAllocationAfter(allocations);
            try {
                if (change == 0)
                    table.setCell(1, 7, "23:59:59");
                else if (change == 1)
                    table.setRowCount(300);
                else
                    applyScheduleText(table, file);
            } catch (const std::bad_alloc &) {
                // The table did not take the change; or the index failed and must catch up.
            }
            const bool failureReached = !allocationFailurePending();
            failAllocationAfter(-1);
            const std::string disagreement = disagreementOf(table, index);
            QVERIFY2(disagreement.empty(),
                     ("allocation " + std::to_string(allocations) + ": " + disagreement).c_str());
            // Once the change and the index need fewer allocations than were let through, every one has
            // failed in turn.
            if (!failureReached) {
                QVERIFY(allocations > 0);
                return;
            }
        }
        QFAIL("the change never got through");
    }
};

QTEST_APPLESS_MAIN(TestTimeTextIndex)
#include "test_time_text_index.moc"
