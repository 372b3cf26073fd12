/*
 * Checks ScheduleTable's sizes, cell texts, errors, listener events, equality and copying, mostly
 * with small tables whose cells name their own position, so a text that moved or survived wrongly
 * shows up. Wrong indexes are checked by the exact message they raise, and by the cells being
 * unchanged afterwards. One long random test applies the same operations to the table and to a
 * simple model that stores every cell, and compares the two after each step. The model does no
 * range checks of its own, so callers test the index first.
 */
#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"

#include <QTest>

#include <functional>
#include <random>

using namespace programmateur;

namespace {

// A count or an index that is never negative here, as the standard containers take it.
std::size_t asSize(qsizetype n) {
    // A negative argument would not fail here but turn into a huge size, so callers check the
    // range first.
    return static_cast<std::size_t>(n);
}

// Spells a text by its byte values, so that what a test expects does not depend on the encoding
// assumed for the source.
std::string bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A table of the given size whose data cells hold "c<col>r<row>" and whose headers hold "H0", "H1".
ScheduleTable filled(int cols, int rows) {
    ScheduleTable table;
    // The sizes come before the texts, because setCell raises CellIndexError for a cell outside
    // the table.
    table.setColumnCount(cols);
    table.setRowCount(rows);
    for (int c = 0; c < cols; ++c) {
        // The header needs row 0, so rows must be at least 1 whenever cols is. A test that wants
        // an empty table fills a larger one and shrinks it.
        table.setCell(c, 0, "H" + std::to_string(c));
        for (int r = 1; r < rows; ++r)
            table.setCell(c, r, "c" + std::to_string(c) + "r" + std::to_string(r));
    }
    return table;
}

// Lists the texts column by column: in a 2 x 11 table, column 1 row 3 is element 1 * 11 + 3 = 14.
// The size is not part of the result, so compare snapshots only between tables of known equal
// size.
std::vector<std::string> snapshot(const ScheduleTable &table) {
    std::vector<std::string> cells;
    for (int c = 0; c < table.columnCount(); ++c)
        for (int r = 0; r < table.rowCount(); ++r)
            cells.push_back(table.cell(c, r));
    return cells;
}

// Writes each notification as one line of text, so that a test compares kinds, order and previous
// texts in a single comparison.
class RecordingListener : public ScheduleTable::Listener {
public:
    void cellChanged(int col, int row, std::string_view previous) noexcept override {
        // The previous text is copied into the event, so the record does not depend on how long
        // the view stays valid. An empty previous text gives "cell 1,2 was " with the blank at its
        // end.
        events.push_back("cell " + std::to_string(col) + "," + std::to_string(row) + " was " +
                         std::string(previous));
    }
    void tableAboutToBeReset() noexcept override { events.push_back("about"); }
    void tableReset() noexcept override { events.push_back("reset"); }
    std::vector<std::string> events;
};

// The table's rules on plain columns that hold every cell, to compare the table's own storage with.
class ReferenceTable {
public:
    // Every column gets its full number of empty texts at once, the rule that the later resizes
    // keep.
    ReferenceTable(int cols, int rows)
        : columns_(asSize(cols), std::vector<std::string>(asSize(rows))), rows_(rows) {}

    int columnCount() const { return static_cast<int>(columns_.size()); }
    int rowCount() const { return rows_; }
    // The check to make before cell or setCell, which index the vectors directly: an index outside
    // them is undefined behaviour, not an exception.
    bool inside(int col, int row) const { return col >= 0 && col < columnCount() && row >= 0 && row < rows_; }
    const std::string &cell(int col, int row) const { return columns_[asSize(col)][asSize(row)]; }
    void setCell(int col, int row, std::string_view text) {
        // Without a NUL, find gives npos and substr keeps the whole text. "x\0y" is stored as "x",
        // and "\0hidden" as an empty text.
        columns_[asSize(col)][asSize(row)] = text.substr(0, text.find('\0'));
    }

    // One more than the last column with a text, or 0 for an empty row. Gaps count: the texts "",
    // "a", "" give 2.
    int filledWidth(int row) const {
        int width = 0;
        for (int col = 0; col < columnCount(); ++col)
            if (!cell(col, row).empty())
                width = col + 1;
        return width;
    }

    void setRowCount(int n) {
        // Shrinking drops the texts of the lower rows for good, and growing adds empty ones, so a
        // row that comes back is empty.
        for (auto &column : columns_)
            column.resize(asSize(n));
        rows_ = n;
    }

    void setColumnCount(int n) {
        // Only zero columns clear the row count. Rows set while there are no columns do count:
        // with 0 columns and 3 rows, asking for 2 columns gives 2 x 3.
        if (n == 0)
            rows_ = 0;
        columns_.resize(asSize(n), std::vector<std::string>(asSize(rows_)));
    }

    void appendRow(const std::vector<std::string> &texts, int width) {
        // The table only widens here, never narrows. As width exceeds a count of at least 0, the
        // call never passes 0 and so never clears the rows.
        if (width > columnCount())
            setColumnCount(width);
        setRowCount(rows_ + 1);
        // The texts must not outnumber width, or this would write past the last column. Columns
        // beyond the texts stay empty in the new row.
        for (std::size_t col = 0; col < texts.size(); ++col)
            setCell(static_cast<int>(col), rows_ - 1, texts[col]);
    }

private:
    // Indexed by column, then by row. Each column holds exactly rows_ texts.
    std::vector<std::vector<std::string>> columns_;
    // Kept apart from the columns, as a table without columns can still have rows.
    int rows_;
};

// Empty when the table and the reference agree on the size and on every cell, else what differs.
std::string differenceOf(const ScheduleTable &table, const ReferenceTable &reference) {
    // The sizes must agree before anything else is read, because the loops below run over the
    // table's size and index the reference unchecked.
    if (table.columnCount() != reference.columnCount() || table.rowCount() != reference.rowCount())
        return "size " + std::to_string(table.columnCount()) + "x" + std::to_string(table.rowCount());
    // The fixed row exists only when there is at least one cell: 0 x 3 and 3 x 0 both expect 0.
    if (table.fixedRowCount() != (reference.columnCount() > 0 && reference.rowCount() > 0 ? 1 : 0))
        return "fixed rows";
    for (int r = 0; r < table.rowCount(); ++r) {
        // Compared apart from the cells, since a width left too large after the last text of a row
        // was emptied would not show in any cell.
        if (table.filledWidth(r) != reference.filledWidth(r))
            return "filled width of row " + std::to_string(r);
        for (int c = 0; c < table.columnCount(); ++c)
            if (table.cell(c, r) != reference.cell(c, r))
                return "cell " + std::to_string(c) + "," + std::to_string(r);
    }
    return {};
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot once for each row
// of data. A failed QCOMPARE or QVERIFY returns from the slot, so the checks after it do not run.
class TestScheduleTable : public QObject {
    Q_OBJECT

private slots:
    void newTableIsTwoByElevenAndEmpty() {
        const ScheduleTable table;
        QCOMPARE(table.columnCount(), 2);
        QCOMPARE(table.rowCount(), 11);
        QCOMPARE(table.fixedRowCount(), 1);
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 11; ++r)
                QVERIFY(table.cell(c, r).empty());
    }

    void headersAreWrittenAsUtf8Bytes() {
        ScheduleTable table;
        table.writeHeaders();
        QCOMPARE(table.cell(0, 0), bytes({0x44, 0xC3, 0xA9, 0x62, 0x75, 0x74}));
        QCOMPARE(table.cell(1, 0), bytes({0x46, 0x69, 0x6E}));
    }

    void cellsOutsideTheTableFail_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("message");
        QTest::newRow("row past the end") << 2 << 11 << 0 << 11 << "Index Out of range Cell[Col=0 Row=11]";
        // Column 1 is valid in the default table but not in one narrowed to a single column.
        QTest::newRow("end cell of one column")
            << 1 << 11 << 1 << 3 << "Index Out of range Cell[Col=1 Row=3]";
        QTest::newRow("column past the end") << 2 << 11 << 2 << 0 << "Index Out of range Cell[Col=2 Row=0]";
        QTest::newRow("negative column") << 2 << 11 << -1 << 0 << "Index Out of range Cell[Col=-1 Row=0]";
        QTest::newRow("negative row") << 2 << 11 << 1 << -7 << "Index Out of range Cell[Col=1 Row=-7]";
        QTest::newRow("emptied table") << 0 << 0 << 0 << 0 << "Index Out of range Cell[Col=0 Row=0]";
    }

    void cellsOutsideTheTableFail() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(int, col);
        QFETCH(int, row);
        QFETCH(QString, message);
        ScheduleTable table = filled(2, 11);
        // The table is filled first and resized after, so that the emptied case, 0 x 0, starts
        // from a table that did hold texts.
        table.setColumnCount(cols);
        table.setRowCount(rows);
        const auto before = snapshot(table);

        QCOMPARE(failureOf([&] { (void)table.cell(col, row); }), message);
        QCOMPARE(failureOf([&] { table.setCell(col, row, "x"); }), message);
        // Writing an empty text outside the table must raise too, although it would store nothing.
        QCOMPARE(failureOf([&] { table.setCell(col, row, ""); }), message);
        QCOMPARE(snapshot(table), before);
    }

    void cellTextIsKeptByteForByteUpToTheFirstNul_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        // The length is given because a NUL would otherwise end the literal: 5 bytes, the NUL and
        // 3 more make 9.
        QTest::newRow("NUL in the middle") << QByteArray("08:05\0:09", 9) << QByteArray("08:05");
        QTest::newRow("NUL first") << QByteArray("\0abc", 4) << QByteArray();
        QTest::newRow("blanks kept") << QByteArray(" 08:05:09 ") << QByteArray(" 08:05:09 ");
        QTest::newRow("any byte") << QByteArray("\x01\xFF\r\n\",") << QByteArray("\x01\xFF\r\n\",");
    }

    void cellTextIsKeptByteForByteUpToTheFirstNul() {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        ScheduleTable table;
        // The view takes its length from the array, so the bytes after a NUL do reach setCell and
        // the cut is the table's own.
        table.setCell(1, 5, std::string_view(written.constData(), asSize(written.size())));
        QCOMPARE(QByteArray::fromStdString(table.cell(1, 5)), read);
    }

    void rowsAndColumnsResize() {
        ScheduleTable table = filled(2, 11);
        // Going through 4 rows drops rows 4 to 10. Row 3 is the last that keeps its text.
        table.setRowCount(4);
        table.setRowCount(11);
        QCOMPARE(table.cell(1, 3), std::string("c1r3"));
        for (int r = 4; r < 11; ++r) {
            QVERIFY(table.cell(0, r).empty());
            QVERIFY(table.cell(1, r).empty());
        }

        table.setColumnCount(3);
        QCOMPARE(table.columnCount(), 3);
        QVERIFY(table.cell(2, 1).empty());
        QCOMPARE(table.cell(1, 1), std::string("c1r1"));

        // Narrowing to one column, unlike zero, leaves the rows and the fixed row as they were.
        table.setColumnCount(1);
        QCOMPARE(table.cell(0, 2), std::string("c0r2"));
        QVERIFY_THROWS_EXCEPTION(CellIndexError, table.cell(1, 2));
        QCOMPARE(table.rowCount(), 11);
        QCOMPARE(table.fixedRowCount(), 1);
    }

    void zeroColumnsEmptiesTheTable() {
        ScheduleTable table = filled(2, 16);
        table.setRowCount(1);
        table.setColumnCount(0);
        QCOMPARE(table.columnCount(), 0);
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.fixedRowCount(), 0);

        // Growing again brings no old text back.
        table.setRowCount(3);
        // The 3 rows set without columns count now, which makes the table 2 x 3 with cell 1,2 as
        // its last.
        table.setColumnCount(2);
        QCOMPARE(table.fixedRowCount(), 1);
        QVERIFY(table.cell(0, 0).empty());
        QVERIFY(table.cell(1, 2).empty());

        // Rows added to a table without columns are dropped again by zero columns.
        table.setColumnCount(0);
        table.setRowCount(1);
        table.setColumnCount(0);
        QCOMPARE(table.rowCount(), 0);
    }

    void razGrid_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("failure");
        QTest::newRow("2 x 11") << 2 << 11 << "";
        QTest::newRow("2 x 16") << 2 << 16 << "";
        // Rows 1 to 3 are emptied before row 4 fails at its start cell.
        QTest::newRow("2 x 4") << 2 << 4 << "Index Out of range Cell[Col=0 Row=4]";
        // The third column and row 11 lie outside what the reset touches and must keep their
        // texts.
        QTest::newRow("3 x 12") << 3 << 12 << "";
        // Cell 0,1 is emptied, then its end cell at column 1 fails, so row 2 is never reached.
        QTest::newRow("1 x 11") << 1 << 11 << "Index Out of range Cell[Col=1 Row=1]";
        QTest::newRow("emptied") << 0 << 0 << "Index Out of range Cell[Col=0 Row=1]";
    }

    // Rows 1 to 10 are emptied start cell then end cell, then the headers are written; the first cell
    // outside the table ends the reset and what it wrote before stays written.
    void razGrid() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QString, failure);
        // At least one column and one row, so that filled can write its header. The real size is
        // set just below.
        ScheduleTable table = filled(std::max(cols, 1), std::max(rows, 1));
        table.setColumnCount(cols);
        table.setRowCount(rows);
        const ScheduleTable before = table;

        QString raised;
        try {
            table.clearTable();
        } catch (const CellIndexError &error) {
            raised = QString::fromUtf8(error.what());
        }
        // When nothing was raised this is a null QString, which compares equal to the empty text
        // of the data row.
        QCOMPARE(raised, failure);
        QCOMPARE(table.columnCount(), cols);
        QCOMPARE(table.rowCount(), rows);

        // The cells the reset reached before it stopped, in its own order.
        const bool headersWritten = failure.isEmpty();
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                // With two columns or more, the rows 1 to 10 that exist are emptied: 1 to 3 for 2
                // x 4. With one column only cell 0,1 is, as the reset stops at its neighbour.
                const bool emptied = r >= 1 && r <= 10 && c <= 1 && (cols >= 2 || (c == 0 && r == 1));
                std::string expected = before.cell(c, r);
                if (emptied)
                    expected.clear();
                // The headers come last, so a reset that failed leaves "H0" and "H1" in place.
                if (r == 0 && c <= 1 && headersWritten)
                    expected = std::string(c == 0 ? ScheduleTable::HeaderStart : ScheduleTable::HeaderEnd);
                QCOMPARE(table.cell(c, r), expected);
            }
        }
    }

    // Every operation on random sizes and texts, compared step by step with plain columns of every cell:
    // storing further columns only up to a row's last text changes no cell and no size.
    void operationsAgreeWithPlainColumns() {
        // A fixed seed repeats the same sequence on each run with the same standard library, so
        // the step number in a failure can be reached again.
        std::mt19937 random(20250611);
        // Both ends are included.
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const std::vector<std::string> texts = {"",
                                                "a",
                                                "08:30:00",
                                                "a text longer than fifteen bytes",
                                                std::string("\0hidden", 7),
                                                " ",
                                                std::string("x\0y", 3)};
        auto text = [&] { return texts[asSize(pick(0, static_cast<int>(texts.size()) - 1))]; };
        ScheduleTable table;
        ReferenceTable reference(2, 11);
        for (int step = 0; step < 20000; ++step) {
            // Half of the steps write a cell. The values 5 to 8 resize, append or copy, one in ten
            // each.
            const int operation = pick(0, 9);
            if (operation <= 4) {
                // The range goes one below and one past the valid columns, as does the one for
                // rows, so errors come up often. With no columns every pick is outside.
                const int col = pick(-1, table.columnCount());
                const int row = pick(-1, table.rowCount());
                const std::string written = text();
                const QString failure = failureOf([&] { table.setCell(col, row, written); });
                // The reference decides whether the write had to succeed. After a failed one it
                // stays untouched, so the comparison below also shows that the table did not
                // change.
                if (reference.inside(col, row)) {
                    QCOMPARE(failure, NoFailure);
                    reference.setCell(col, row, written);
                } else {
                    QCOMPARE(failure, QString::fromUtf8(CellIndexError(col, row).what()));
                }
            } else if (operation == 5) {
                const int n = pick(0, 14);
                table.setRowCount(n);
                reference.setRowCount(n);
            } else if (operation == 6) {
                const int n = pick(0, 6);
                table.setColumnCount(n);
                reference.setColumnCount(n);
            } else if (operation == 7) {
                std::vector<std::string> row(asSize(pick(0, 6)));
                for (std::string &cell : row)
                    cell = text();
                // Up to two columns more than there are texts, so that a row can widen the table
                // with columns it leaves empty.
                const int width = static_cast<int>(row.size()) + pick(0, 2);
                reference.appendRow(row, width);
                table.appendRow(row, static_cast<std::size_t>(width));
            } else if (operation == 8) {
                // Copying out and assigning back must leave every text and size as it was.
                const ScheduleTable copy = table;
                table = copy;
            } else if (table.rowCount() > 20) {
                // Reached only for the value 9, and only above 20 rows. It keeps appended rows
                // from piling up; at 20 or fewer the step changes nothing.
                table.setRowCount(11);
                reference.setRowCount(11);
            }
            const std::string difference = differenceOf(table, reference);
            QVERIFY2(difference.empty(), ("step " + std::to_string(step) + ": " + difference).c_str());
        }
    }

    void listenersSeeEachChangeWithThePreviousTextAndOneResetForTheRest() {
        ScheduleTable table;
        // Listeners are added and removed through a const reference, so code that may only read
        // the table can still follow it.
        const ScheduleTable &readOnly = table;
        RecordingListener first, second;
        readOnly.addListener(&first);
        readOnly.addListener(&second);
        table.setCell(1, 2, "08:00:00");
        table.setCell(1, 2, "08:00:00"); // no change, no event
        table.setCell(1, 2, "09:00:00");
        table.setRowCount(5);
        // Between beginUpdate and endUpdate the new column and the cell written into it give one
        // "about" and "reset" pair, and no cell event.
        table.beginUpdate();
        table.setColumnCount(3);
        table.setCell(2, 4, "x");
        table.endUpdate();
        std::vector<std::string> row{"a"};
        table.appendRow(row, 1);
        readOnly.removeListener(&second);
        // Assigning replaces the cells but keeps the listeners of the table assigned to: the first
        // one still hears a reset.
        table = ScheduleTable();
        // Two cell events, then one pair for setRowCount and one for the bracketed update.
        const std::vector<std::string> changes{
            "cell 1,2 was ", "cell 1,2 was 08:00:00", "about", "reset", "about", "reset"};
        // Takes the events by value, so the shared list stays as it is for the second comparison.
        auto withResets = [](std::vector<std::string> events, int resets) {
            for (int i = 0; i < resets; ++i)
                events.insert(events.end(), {"about", "reset"});
            return events;
        };
        // Two more pairs for the first listener, from appendRow and the assignment. The second was
        // removed before the assignment and has one.
        QCOMPARE(first.events, withResets(changes, 2));
        QCOMPARE(second.events, withResets(changes, 1));
    }

    // Two tables are equal with the same size and the same texts, however the cells came to be: a cell
    // emptied after a row was widened equals one never written.
    void equalTablesHaveTheSameSizeAndTexts() {
        const ScheduleTable table = filled(4, 5);
        QVERIFY(table == filled(4, 5));
        const std::pair<const char *, std::function<void(ScheduleTable &)>> changes[] = {
            {"a start cell", [](ScheduleTable &t) { t.setCell(0, 3, "08:00:00"); }},
            {"an end cell", [](ScheduleTable &t) { t.setCell(1, 1, ""); }},
            {"a further cell", [](ScheduleTable &t) { t.setCell(3, 4, "x"); }},
            {"the header", [](ScheduleTable &t) { t.setCell(0, 0, "Debut"); }},
            {"a row more", [](ScheduleTable &t) { t.setRowCount(6); }},
            {"a column more", [](ScheduleTable &t) { t.setColumnCount(5); }},
        };
        for (const auto &[what, change] : changes) {
            // A new table for each change, so that a difference comes from that change alone.
            ScheduleTable other = filled(4, 5);
            change(other);
            // Asked both ways round, since a comparison that looks at only one side's cells could
            // miss what the other has more.
            QVERIFY2(!(other == table) && !(table == other), what);
        }

        ScheduleTable widened(4, 2), plain(4, 2);
        // Row 1 is widened to its last column and emptied again, while the other table never
        // writes there.
        widened.setCell(3, 1, "x");
        widened.setCell(3, 1, "");
        plain.setCell(0, 1, "a");
        widened.setCell(0, 1, "a");
        QVERIFY(widened == plain);
        QVERIFY(plain == widened);
        QVERIFY(ScheduleTable(0, 0) == ScheduleTable(0, 0));
        // Neither table has a cell, so only the sizes can tell them apart.
        QVERIFY(!(ScheduleTable(0, 3) == ScheduleTable(3, 0)));
    }

    // A copy has the cells and none of the listeners; a table moved from is left without cells.
    void copiesTakeTheCellsNotTheListeners() {
        ScheduleTable table = filled(3, 4);
        RecordingListener listener;
        table.addListener(&listener);
        ScheduleTable copy = table;
        // Shows two things at once: the copy does not notify the original's listener, and its
        // cells are its own.
        copy.setCell(2, 3, "changed");
        QVERIFY(listener.events.empty());
        QCOMPARE(table.cell(2, 3), std::string("c2r3"));

        const ScheduleTable moved = std::move(table);
        // The move empties the source, and its listener is told so by one reset.
        QCOMPARE(listener.events, (std::vector<std::string>{"about", "reset"}));
        // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves in the table is what is checked.
        QCOMPARE(table.columnCount(), 0);
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(moved.cell(2, 3), std::string("c2r3"));
        // The listener is destroyed before the table, which was declared first, so it is taken off
        // while both exist.
        table.removeListener(&listener);
    }
};

// Runs the tests without creating an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestScheduleTable)
#include "test_schedule_table.moc"
