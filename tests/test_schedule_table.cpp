#include "schedule/schedule_table.h"
#include "tests/support/failure_of.h"

#include <QTest>

#include <functional>

using namespace programmateur;

namespace {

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
    void CellChanged(int col, int row) override {
        events.push_back("cell " + std::to_string(col) + "," + std::to_string(row));
    }
    void TableAboutToBeReset() override { events.push_back("about"); }
    void TableReset() override { events.push_back("reset"); }
    std::vector<std::string> events;
};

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
        table.SetCells(1, 5, std::string_view(written.constData(), written.size()));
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

    void listenerSeesEachChangeAndOneResetForABatch() {
        TScheduleTable table;
        RecordingListener listener;
        table.SetListener(&listener);
        table.SetCells(1, 2, "08:00:00");
        table.SetCells(1, 2, "08:00:00"); // no change, no event
        table.SetRowCount(5);
        table.BeginUpdate();
        table.SetColCount(3);
        table.SetCells(2, 4, "x");
        table.EndUpdate();
        QCOMPARE(listener.events, (std::vector<std::string>{"cell 1,2", "about", "reset", "about", "reset"}));
    }
};

QTEST_APPLESS_MAIN(TestScheduleTable)
#include "test_schedule_table.moc"
