#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"

#include <QTest>

#include <functional>
#include <random>

using namespace programmateur;

namespace {

// A count or an index that is never negative here, as the standard containers take it.
std::size_t AsSize(qsizetype n) {
    return static_cast<std::size_t>(n);
}

std::string Bytes(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A table of the given size whose data cells hold "c<col>r<row>" and whose headers hold "H0", "H1".
TScheduleTable Filled(int cols, int rows) {
    TScheduleTable table;
    table.SetColCount(cols);
    table.SetRowCount(rows);
    for (int c = 0; c < cols; ++c) {
        table.SetCells(c, 0, "H" + std::to_string(c));
        for (int r = 1; r < rows; ++r)
            table.SetCells(c, r, "c" + std::to_string(c) + "r" + std::to_string(r));
    }
    return table;
}

std::vector<std::string> Snapshot(const TScheduleTable &table) {
    std::vector<std::string> cells;
    for (int c = 0; c < table.ColCount(); ++c)
        for (int r = 0; r < table.RowCount(); ++r)
            cells.push_back(table.Cells(c, r));
    return cells;
}

class RecordingListener : public TScheduleTable::Listener {
public:
    void CellChanged(int col, int row, std::string_view previous) noexcept override {
        events.push_back("cell " + std::to_string(col) + "," + std::to_string(row) + " was " +
                         std::string(previous));
    }
    void TableAboutToBeReset() noexcept override { events.push_back("about"); }
    void TableReset() noexcept override { events.push_back("reset"); }
    std::vector<std::string> events;
};

// The table's rules on plain columns that hold every cell, to compare the table's own storage with.
class ReferenceTable {
public:
    ReferenceTable(int cols, int rows)
        : columns_(AsSize(cols), std::vector<std::string>(AsSize(rows))), rows_(rows) {}

    int ColCount() const { return static_cast<int>(columns_.size()); }
    int RowCount() const { return rows_; }
    bool Inside(int col, int row) const { return col >= 0 && col < ColCount() && row >= 0 && row < rows_; }
    const std::string &Cell(int col, int row) const { return columns_[AsSize(col)][AsSize(row)]; }
    void SetCell(int col, int row, std::string_view text) {
        columns_[AsSize(col)][AsSize(row)] = text.substr(0, text.find('\0'));
    }

    int FilledWidth(int row) const {
        int width = 0;
        for (int col = 0; col < ColCount(); ++col)
            if (!Cell(col, row).empty())
                width = col + 1;
        return width;
    }

    void SetRowCount(int n) {
        for (auto &column : columns_)
            column.resize(AsSize(n));
        rows_ = n;
    }

    void SetColCount(int n) {
        if (n == 0)
            rows_ = 0;
        columns_.resize(AsSize(n), std::vector<std::string>(AsSize(rows_)));
    }

    void AppendRow(const std::vector<std::string> &texts, int width) {
        if (width > ColCount())
            SetColCount(width);
        SetRowCount(rows_ + 1);
        for (std::size_t col = 0; col < texts.size(); ++col)
            SetCell(static_cast<int>(col), rows_ - 1, texts[col]);
    }

private:
    std::vector<std::vector<std::string>> columns_;
    int rows_;
};

// Empty when the table and the reference agree on the size and on every cell, else what differs.
std::string Difference(const TScheduleTable &table, const ReferenceTable &reference) {
    if (table.ColCount() != reference.ColCount() || table.RowCount() != reference.RowCount())
        return "size " + std::to_string(table.ColCount()) + "x" + std::to_string(table.RowCount());
    if (table.FixedRows() != (reference.ColCount() > 0 && reference.RowCount() > 0 ? 1 : 0))
        return "fixed rows";
    for (int r = 0; r < table.RowCount(); ++r) {
        if (table.FilledWidth(r) != reference.FilledWidth(r))
            return "filled width of row " + std::to_string(r);
        for (int c = 0; c < table.ColCount(); ++c)
            if (table.Cells(c, r) != reference.Cell(c, r))
                return "cell " + std::to_string(c) + "," + std::to_string(r);
    }
    return {};
}

} // namespace

class TestScheduleTable : public QObject {
    Q_OBJECT

private slots:
    void newTableIsTwoByElevenAndEmpty() {
        const TScheduleTable table;
        QCOMPARE(table.ColCount(), 2);
        QCOMPARE(table.RowCount(), 11);
        QCOMPARE(table.FixedRows(), 1);
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < 11; ++r)
                QVERIFY(table.Cells(c, r).empty());
    }

    void headersAreWrittenAsUtf8Bytes() {
        TScheduleTable table;
        table.WriteHeaders();
        QCOMPARE(table.Cells(0, 0), Bytes({0x44, 0xC3, 0xA9, 0x62, 0x75, 0x74}));
        QCOMPARE(table.Cells(1, 0), Bytes({0x46, 0x69, 0x6E}));
    }

    void cellsOutsideTheTableFail_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("message");
        QTest::newRow("row past the end") << 2 << 11 << 0 << 11 << "Index Out of range Cell[Col=0 Row=11]";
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
        TScheduleTable table = Filled(2, 11);
        table.SetColCount(cols);
        table.SetRowCount(rows);
        const auto before = Snapshot(table);

        QCOMPARE(FailureOf([&] { (void)table.Cells(col, row); }), message);
        QCOMPARE(FailureOf([&] { table.SetCells(col, row, "x"); }), message);
        QCOMPARE(FailureOf([&] { table.SetCells(col, row, ""); }), message);
        QCOMPARE(Snapshot(table), before);
    }

    void cellTextIsKeptByteForByteUpToTheFirstNul_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("NUL in the middle") << QByteArray("08:05\0:09", 9) << QByteArray("08:05");
        QTest::newRow("NUL first") << QByteArray("\0abc", 4) << QByteArray();
        QTest::newRow("blanks kept") << QByteArray(" 08:05:09 ") << QByteArray(" 08:05:09 ");
        QTest::newRow("any byte") << QByteArray("\x01\xFF\r\n\",") << QByteArray("\x01\xFF\r\n\",");
    }

    void cellTextIsKeptByteForByteUpToTheFirstNul() {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        TScheduleTable table;
        table.SetCells(1, 5, std::string_view(written.constData(), AsSize(written.size())));
        QCOMPARE(QByteArray::fromStdString(table.Cells(1, 5)), read);
    }

    void rowsAndColumnsResize() {
        TScheduleTable table = Filled(2, 11);
        table.SetRowCount(4);
        table.SetRowCount(11);
        QCOMPARE(table.Cells(1, 3), std::string("c1r3"));
        for (int r = 4; r < 11; ++r) {
            QVERIFY(table.Cells(0, r).empty());
            QVERIFY(table.Cells(1, r).empty());
        }

        table.SetColCount(3);
        QCOMPARE(table.ColCount(), 3);
        QVERIFY(table.Cells(2, 1).empty());
        QCOMPARE(table.Cells(1, 1), std::string("c1r1"));

        table.SetColCount(1);
        QCOMPARE(table.Cells(0, 2), std::string("c0r2"));
        QVERIFY_THROWS_EXCEPTION(EGridException, table.Cells(1, 2));
        QCOMPARE(table.RowCount(), 11);
        QCOMPARE(table.FixedRows(), 1);
    }

    void zeroColumnsEmptiesTheTable() {
        TScheduleTable table = Filled(2, 16);
        table.SetRowCount(1);
        table.SetColCount(0);
        QCOMPARE(table.ColCount(), 0);
        QCOMPARE(table.RowCount(), 0);
        QCOMPARE(table.FixedRows(), 0);

        // Growing again brings no old text back.
        table.SetRowCount(3);
        table.SetColCount(2);
        QCOMPARE(table.FixedRows(), 1);
        QVERIFY(table.Cells(0, 0).empty());
        QVERIFY(table.Cells(1, 2).empty());

        // Rows added to a table without columns are dropped again by zero columns.
        table.SetColCount(0);
        table.SetRowCount(1);
        table.SetColCount(0);
        QCOMPARE(table.RowCount(), 0);
    }

    void razGrid_data() {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("failure");
        QTest::newRow("2 x 11") << 2 << 11 << "";
        QTest::newRow("2 x 16") << 2 << 16 << "";
        QTest::newRow("2 x 4") << 2 << 4 << "Index Out of range Cell[Col=0 Row=4]";
        QTest::newRow("3 x 12") << 3 << 12 << "";
        QTest::newRow("1 x 11") << 1 << 11 << "Index Out of range Cell[Col=1 Row=1]";
        QTest::newRow("emptied") << 0 << 0 << "Index Out of range Cell[Col=0 Row=1]";
    }

    // Rows 1 to 10 are emptied start cell then end cell, then the headers are written; the first cell
    // outside the table ends the reset and what it wrote before stays written.
    void razGrid() {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QString, failure);
        TScheduleTable table = Filled(std::max(cols, 1), std::max(rows, 1));
        table.SetColCount(cols);
        table.SetRowCount(rows);
        const TScheduleTable before = table;

        QString raised;
        try {
            table.RazGrid();
        } catch (const EGridException &error) {
            raised = QString::fromUtf8(error.what());
        }
        QCOMPARE(raised, failure);
        QCOMPARE(table.ColCount(), cols);
        QCOMPARE(table.RowCount(), rows);

        // The cells the reset reached before it stopped, in its own order.
        const bool headersWritten = failure.isEmpty();
        for (int c = 0; c < cols; ++c) {
            for (int r = 0; r < rows; ++r) {
                const bool emptied = r >= 1 && r <= 10 && c <= 1 && (cols >= 2 || (c == 0 && r == 1));
                std::string expected = before.Cells(c, r);
                if (emptied)
                    expected.clear();
                if (r == 0 && c <= 1 && headersWritten)
                    expected = std::string(c == 0 ? TScheduleTable::HeaderStart : TScheduleTable::HeaderEnd);
                QCOMPARE(table.Cells(c, r), expected);
            }
        }
    }

    // Every operation on random sizes and texts, compared step by step with plain columns of every cell:
    // storing further columns only up to a row's last text changes no cell and no size.
    void operationsAgreeWithPlainColumns() {
        std::mt19937 random(20250611);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const std::vector<std::string> texts = {"",
                                                "a",
                                                "08:30:00",
                                                "a text longer than fifteen bytes",
                                                std::string("\0hidden", 7),
                                                " ",
                                                std::string("x\0y", 3)};
        auto text = [&] { return texts[AsSize(pick(0, static_cast<int>(texts.size()) - 1))]; };
        TScheduleTable table;
        ReferenceTable reference(2, 11);
        for (int step = 0; step < 20000; ++step) {
            const int operation = pick(0, 9);
            if (operation <= 4) {
                const int col = pick(-1, table.ColCount());
                const int row = pick(-1, table.RowCount());
                const std::string written = text();
                const QString failure = FailureOf([&] { table.SetCells(col, row, written); });
                if (reference.Inside(col, row)) {
                    QCOMPARE(failure, NoFailure);
                    reference.SetCell(col, row, written);
                } else {
                    QCOMPARE(failure, QString::fromUtf8(EGridException(col, row).what()));
                }
            } else if (operation == 5) {
                const int n = pick(0, 14);
                table.SetRowCount(n);
                reference.SetRowCount(n);
            } else if (operation == 6) {
                const int n = pick(0, 6);
                table.SetColCount(n);
                reference.SetColCount(n);
            } else if (operation == 7) {
                std::vector<std::string> row(AsSize(pick(0, 6)));
                for (std::string &cell : row)
                    cell = text();
                const int width = static_cast<int>(row.size()) + pick(0, 2);
                reference.AppendRow(row, width);
                table.AppendRow(row, static_cast<std::size_t>(width));
            } else if (operation == 8) {
                const TScheduleTable copy = table;
                table = copy;
            } else if (table.RowCount() > 20) {
                table.SetRowCount(11);
                reference.SetRowCount(11);
            }
            const std::string difference = Difference(table, reference);
            QVERIFY2(difference.empty(), ("step " + std::to_string(step) + ": " + difference).c_str());
        }
    }

    void listenersSeeEachChangeWithThePreviousTextAndOneResetForTheRest() {
        TScheduleTable table;
        const TScheduleTable &readOnly = table;
        RecordingListener first, second;
        readOnly.AddListener(&first);
        readOnly.AddListener(&second);
        table.SetCells(1, 2, "08:00:00");
        table.SetCells(1, 2, "08:00:00"); // no change, no event
        table.SetCells(1, 2, "09:00:00");
        table.SetRowCount(5);
        table.BeginUpdate();
        table.SetColCount(3);
        table.SetCells(2, 4, "x");
        table.EndUpdate();
        std::vector<std::string> row{"a"};
        table.AppendRow(row, 1);
        readOnly.RemoveListener(&second);
        table = TScheduleTable();
        const std::vector<std::string> changes{
            "cell 1,2 was ", "cell 1,2 was 08:00:00", "about", "reset", "about", "reset"};
        auto withResets = [](std::vector<std::string> events, int resets) {
            for (int i = 0; i < resets; ++i)
                events.insert(events.end(), {"about", "reset"});
            return events;
        };
        QCOMPARE(first.events, withResets(changes, 2));
        QCOMPARE(second.events, withResets(changes, 1));
    }

    // Two tables are equal with the same size and the same texts, however the cells came to be: a cell
    // emptied after a row was widened equals one never written.
    void equalTablesHaveTheSameSizeAndTexts() {
        const TScheduleTable table = Filled(4, 5);
        QVERIFY(table == Filled(4, 5));
        const std::pair<const char *, std::function<void(TScheduleTable &)>> changes[] = {
            {"a start cell", [](TScheduleTable &t) { t.SetCells(0, 3, "08:00:00"); }},
            {"an end cell", [](TScheduleTable &t) { t.SetCells(1, 1, ""); }},
            {"a further cell", [](TScheduleTable &t) { t.SetCells(3, 4, "x"); }},
            {"the header", [](TScheduleTable &t) { t.SetCells(0, 0, "Debut"); }},
            {"a row more", [](TScheduleTable &t) { t.SetRowCount(6); }},
            {"a column more", [](TScheduleTable &t) { t.SetColCount(5); }},
        };
        for (const auto &[what, change] : changes) {
            TScheduleTable other = Filled(4, 5);
            change(other);
            QVERIFY2(!(other == table) && !(table == other), what);
        }

        TScheduleTable widened(4, 2), plain(4, 2);
        widened.SetCells(3, 1, "x");
        widened.SetCells(3, 1, "");
        plain.SetCells(0, 1, "a");
        widened.SetCells(0, 1, "a");
        QVERIFY(widened == plain);
        QVERIFY(plain == widened);
        QVERIFY(TScheduleTable(0, 0) == TScheduleTable(0, 0));
        QVERIFY(!(TScheduleTable(0, 3) == TScheduleTable(3, 0)));
    }

    // A copy has the cells and none of the listeners; a table moved from is left without cells.
    void copiesTakeTheCellsNotTheListeners() {
        TScheduleTable table = Filled(3, 4);
        RecordingListener listener;
        table.AddListener(&listener);
        TScheduleTable copy = table;
        copy.SetCells(2, 3, "changed");
        QVERIFY(listener.events.empty());
        QCOMPARE(table.Cells(2, 3), std::string("c2r3"));

        const TScheduleTable moved = std::move(table);
        QCOMPARE(listener.events, (std::vector<std::string>{"about", "reset"}));
        // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves in the table is what is checked.
        QCOMPARE(table.ColCount(), 0);
        QCOMPARE(table.RowCount(), 0);
        QCOMPARE(moved.Cells(2, 3), std::string("c2r3"));
        table.RemoveListener(&listener);
    }
};

QTEST_APPLESS_MAIN(TestScheduleTable)
#include "test_schedule_table.moc"
