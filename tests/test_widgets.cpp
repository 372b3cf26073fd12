#include "schedule/schedule_table.h"
#include "ui/error_box.h"
#include "ui/grid_focus_entry.h"
#include "ui/history_model.h"
#include "ui/history_view.h"
#include "ui/relay_indicator.h"
#include "ui/schedule_grid.h"
#include "ui/week_days_editor.h"

#include "tests/support/failing_allocation.h"
#include "tests/support/failure_of.h"
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string_view>

#ifdef Q_OS_LINUX
#include "tests/support/child_limits.h"

#include <sys/resource.h>
#endif

using namespace programmateur;

namespace {

// A grid over a table with two buttons after it in the tab chain, and the grid's entries counted.
struct GridWindow {
    GridWindow() {
        table.writeHeaders();
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(raz);
        layout->addWidget(save);
        QWidget::setTabOrder(grid, raz);
        QWidget::setTabOrder(raz, save);
        QObject::connect(entry, &GridFocusEntry::entered, &window, [this] { ++entries; });
        entry->setReady();
        grid->setFocus();
        window.resize(260, 400);
    }

    QWidget *focused() const { return QApplication::focusWidget(); }

    // The cell editor while one is open: a closed one is hidden until it is deleted.
    QLineEdit *editor() const {
        for (QLineEdit *editor : grid->findChildren<QLineEdit *>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // Starts editing the first start cell; the editor then holds the focus.
    bool edit() {
        grid->setCurrentIndex(grid->model()->index(0, 0));
        QTest::keyClick(grid, Qt::Key_F2);
        return editor() && focused() == editor();
    }

    // The days editor while one is open.
    WeekDaysEditor *daysEditor() const {
        for (WeekDaysEditor *editor : grid->findChildren<WeekDaysEditor *>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // Opens the days editor of a data row with F2; the focus is then on one of its days.
    WeekDaysEditor *editDays(int dataRow) {
        grid->setCurrentIndex(grid->model()->index(dataRow - 1, ScheduleTable::DaysColumn));
        QTest::keyClick(grid, Qt::Key_F2);
        WeekDaysEditor *editor = daysEditor();
        return editor && editor->isAncestorOf(focused()) ? editor : nullptr;
    }

    // The days checked in the open days editor.
    QList<int> checkedDays() const {
        QList<int> days;
        for (int day = 1; day <= 7; ++day)
            if (daysEditor()->dayButton(day)->isChecked())
                days << day;
        return days;
    }

    ScheduleTable table;
    QWidget window;
    ScheduleGrid *grid = new ScheduleGrid(table, &window);
    QPushButton *raz = new QPushButton(QStringLiteral("Raz"), &window);
    QPushButton *save = new QPushButton(QStringLiteral("Save"), &window);
    GridFocusEntry *entry = new GridFocusEntry(grid);
    int entries = 0;
};

// Counts what the table tells its listeners.
struct TableChanges : ScheduleTable::Listener {
    explicit TableChanges(const ScheduleTable &table) : table_(table) { table_.addListener(this); }
    ~TableChanges() override { table_.removeListener(this); }
    TableChanges(const TableChanges &) = delete;
    TableChanges &operator=(const TableChanges &) = delete;

    void cellChanged(int col, int row, std::string_view) noexcept override { cells << QPoint(col, row); }
    void tableAboutToBeReset() noexcept override { ++resetsBegun; }
    void tableReset() noexcept override { ++resetsEnded; }

    const ScheduleTable &table_;
    QList<QPoint> cells;
    int resetsBegun = 0;
    int resetsEnded = 0;
};

// The data cells of a column that hold a text, as "row=text".
QStringList filledCells(const ScheduleTable &table, int col) {
    QStringList filled;
    for (int row = 1; row < table.rowCount(); ++row)
        if (col < table.columnCount() && !table.cell(col, row).empty())
            filled << QStringLiteral("%1=%2").arg(row).arg(QString::fromStdString(table.cell(col, row)));
    return filled;
}

// Where the device pixels of image differ from a square of fill with a one-pixel black outline, as
// "x,y=#rrggbb"; empty when all of them match.
QStringList outlineFaults(const QImage &image, const QColor &fill) {
    QStringList faults;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool border = x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
            const QColor pixel = image.pixelColor(x, y);
            if (pixel != (border ? QColor(Qt::black) : fill))
                faults << QStringLiteral("%1,%2=%3").arg(x).arg(y).arg(pixel.name());
        }
    }
    return faults;
}

// The smallest part of image that holds every pixel not of the background colour.
QImage crop(const QImage &image, const QColor &background) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
    return image.copy(bounds);
}

// Whether label looks as it would with its text taken as plain text.
bool isDrawnAsPlainText(QLabel *label) {
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setText(label->text());
    plain.setFont(label->font());
    plain.setPalette(label->palette());
    plain.setWordWrap(label->wordWrap());
    plain.setAlignment(label->alignment());
    plain.setIndent(label->indent());
    plain.setMargin(label->margin());
    plain.setContentsMargins(label->contentsMargins());
    plain.resize(label->size());
    plain.setTextInteractionFlags(label->textInteractionFlags());
    const auto image = [](QWidget *widget) {
        return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    return image(&plain) == image(label);
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    // The history keeps its last lines, the oldest going first, whatever the batches.
    void historyKeepsItsLastLines_data() {
        QTest::addColumn<QList<QStringList>>("batches");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("within the limit")
            << QList<QStringList>{{"a", "b"}, {"c"}} << QStringList{"a", "b", "c"};
        QTest::newRow("the oldest go")
            << QList<QStringList>{{"a", "b", "c"}, {"d", "e"}} << QStringList{"b", "c", "d", "e"};
        QTest::newRow("a batch longer than the limit")
            << QList<QStringList>{{"a"}, {"b", "c", "d", "e", "f", "g"}} << QStringList{"d", "e", "f", "g"};
        QTest::newRow("empty batches") << QList<QStringList>{{}, {"a"}, {}} << QStringList{"a"};
    }

    void historyKeepsItsLastLines() {
        QFETCH(QList<QStringList>, batches);
        QFETCH(QStringList, kept);
        HistoryModel history(4);
        int rows = 0;
        QObject::connect(&history, &QAbstractItemModel::rowsInserted, &history,
                         [&](const QModelIndex &, int first, int final) { rows += final - first + 1; });
        QObject::connect(&history, &QAbstractItemModel::rowsRemoved, &history,
                         [&](const QModelIndex &, int first, int final) { rows -= final - first + 1; });
        for (const QStringList &batch : batches)
            history.append(batch);
        QCOMPARE(history.lines(), kept);
        // What the view was told matches what the history holds.
        QCOMPARE(rows, history.rowCount());
        QCOMPARE(history.index(history.rowCount() - 1).data().toString(), kept.last());
        history.clear();
        QCOMPARE(history.rowCount(), 0);
    }

    // A line too long for the panel wraps and shows whole, with its full text as its tooltip.
    void historyShowsWholeLines() {
        HistoryModel history;
        HistoryView view(nullptr);
        view.resize(160, 296);
        view.setModel(&history);
        const QString longLine = QStringLiteral("00:49:35 manual OFF permanent, and more words to wrap");
        history.append({QStringLiteral("08:05:09"), longLine});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QRect shortRect = view.visualRect(history.index(0));
        const QRect longRect = view.visualRect(history.index(1));
        QVERIFY(view.fontMetrics().horizontalAdvance(longLine) > view.viewport()->width());
        const QRect wrapped = view.fontMetrics().boundingRect(QRect(0, 0, longRect.width(), 10'000),
                                                              Qt::TextWordWrap, longLine);
        QVERIFY2(
            longRect.height() >= wrapped.height() && longRect.height() > shortRect.height(),
            qPrintable(
                QStringLiteral("%1 px high for %2 px of text").arg(longRect.height()).arg(wrapped.height())));
        QVERIFY(longRect.right() <= view.viewport()->rect().right());
        QCOMPARE(history.index(1).data(Qt::ToolTipRole).toString(), longLine);
        QCOMPARE(history.index(0).data(Qt::ToolTipRole).toString(), QStringLiteral("08:05:09"));
    }

    // Each batch of lines brings the newest line into view, whole, also when it wraps and once the oldest
    // lines go.
    void historyScrollsToItsNewestLine() {
        HistoryModel history(30);
        HistoryView view(nullptr);
        view.resize(160, 296);
        view.setModel(&history);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int batch = 0; batch < 40; ++batch) {
            QStringList lines;
            for (int i = 0; i <= batch % 3; ++i)
                lines << QStringLiteral("%1:%2:00").arg(batch, 2, 10, QChar(u'0')).arg(i, 2, 10, QChar(u'0'));
            if (batch % 4 == 3)
                lines << QStringLiteral("%1:59:59 manual OFF permanent").arg(batch, 2, 10, QChar(u'0'));
            history.append(lines);
            const QRect newest = view.visualRect(history.index(history.rowCount() - 1));
            QVERIFY2(view.viewport()->rect().contains(newest),
                     qPrintable(QStringLiteral("batch %1: the newest line at %2,%3")
                                    .arg(batch)
                                    .arg(newest.top())
                                    .arg(newest.bottom())));
        }
    }

    // The header row of a file of one long line (no line end) is cut as a long cell is, so that drawing
    // it costs no more than drawing the cell.
    void longHeaderIsCutAsACell() {
        const std::string line(std::size_t{4} << 20, 'x');
        ScheduleTable table(2, 2);
        table.setCell(0, 0, line);
        table.setCell(0, 1, line);
        ScheduleGrid grid(table, nullptr);
        const QString header = grid.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(header, grid.model()->index(0, 0).data(Qt::DisplayRole).toString());
        QVERIFY(header.size() < qsizetype{64} << 10);
        QVERIFY(header.startsWith(u'x'));
    }

    // The grid makes room for a table before it comes: where the address space left cannot hold the
    // sections its header views would lay out, it refuses with std::bad_alloc, so that the change fails
    // rather than the layout; a table that fits is let through.
    void gridWithoutRoomRefusesTheTable() {
#ifdef Q_OS_LINUX
        if (UnderAddressSanitizer)
            QSKIP(LimitsUnderSanitizer);
        ScheduleTable table;
        table.writeHeaders();
        ScheduleGrid grid(table, nullptr);
        QFile status("/proc/self/status");
        QVERIFY(status.open(QIODevice::ReadOnly));
        rlim_t used = 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                used = line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
        QVERIFY(used > 0);
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &before), 0);
        const rlimit cramped{used + (rlim_t(256) << 20), before.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_AS, &cramped), 0);
        const QString tooLarge = failureOf([&] { table.makeRoomFor(100'000'000, 2); });
        const QString fits = failureOf([&] { table.makeRoomFor(1'000'000, 2); });
        QCOMPARE(::setrlimit(RLIMIT_AS, &before), 0);
        QCOMPARE(tooLarge, QString("std::bad_alloc"));
        QCOMPARE(fits, NoFailure);
#else
        QSKIP("the address space is limited through setrlimit");
#endif
    }

    // A paste takes LF, CR LF and CR alone as line ends, and a last line end adds no empty line.
    void pasteTakesEachLineEnd_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("LF") << "08:00:00\t09:00:00\n10:00:00\t11:00:00\n";
        QTest::newRow("CR LF") << "08:00:00\t09:00:00\r\n10:00:00\t11:00:00\r\n";
        QTest::newRow("CR") << "08:00:00\t09:00:00\r10:00:00\t11:00:00\r";
        QTest::newRow("no last line end") << "08:00:00\t09:00:00\r\n10:00:00\t11:00:00";
    }

    void pasteTakesEachLineEnd() {
        QFETCH(QString, text);
        ScheduleTable table;
        table.writeHeaders();
        table.setCell(0, 3, "12:00:00");
        ScheduleGrid grid(table, nullptr);
        grid.setCurrentIndex(grid.model()->index(0, 0));
        grid.paste(text);
        QCOMPARE(table.cell(0, 1), std::string("08:00:00"));
        QCOMPARE(table.cell(1, 1), std::string("09:00:00"));
        QCOMPARE(table.cell(0, 2), std::string("10:00:00"));
        QCOMPARE(table.cell(1, 2), std::string("11:00:00"));
        QCOMPARE(table.cell(0, 3), std::string("12:00:00"));
    }

    // A start or end time that never acts has a tint and a tooltip that says how the clock writes it, and
    // the marks follow the locale items; a time text of some second, an empty cell, a days cell that can
    // be read and the header row are never marked.
    void timesThatNeverActAreMarked() {
        ScheduleTable table(3, 4);
        table.writeHeaders();
        table.setCell(2, 0, "Note");
        const std::pair<int, const char *> cells[] = {{0, "08:05:09"}, {1, "8:05:09"}, {2, "1-5"}};
        for (const auto &[col, text] : cells)
            table.setCell(col, 1, text);
        table.setCell(0, 2, "midi");
        table.setCell(1, 2, "08:05:09\r");
        QWidget window;
        auto *grid = new ScheduleGrid(table, &window);
        grid->setGeometry(0, 0, 400, 200);
        grid->setColumnWidth(2, 110);
        grid->setLocaleItems({false, ':'});
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAbstractItemModel *model = grid->model();
        // The current cell, drawn as selected, away from the cells looked at.
        grid->setCurrentIndex(model->index(2, 2));
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        // The changes that marked cells again.
        const auto remarked = [&] {
            return std::count_if(changes.cbegin(), changes.cend(), [](const QList<QVariant> &arguments) {
                return arguments.at(2).value<QList<int>>().contains(Qt::BackgroundRole);
            });
        };
        const auto tooltip = [&](int col, int dataRow) {
            return model->index(dataRow - 1, col).data(Qt::ToolTipRole).toString();
        };
        // The background that the grid draws in a cell, away from its text.
        const auto drawn = [&](int col, int dataRow) {
            const QRect cell = grid->visualRect(model->index(dataRow - 1, col));
            return grid->viewport()->grab().toImage().pixelColor(cell.right() - 3, cell.center().y());
        };
        const QColor plain = drawn(1, 3);

        QCOMPARE(tooltip(0, 1), QString("Never switches: the clock writes 8:05:09"));
        QCOMPARE(tooltip(1, 1), QString());
        QCOMPARE(tooltip(2, 1), QString());
        QCOMPARE(tooltip(0, 2), QString("Never switches: the clock writes no such time"));
        QCOMPARE(tooltip(1, 2), QString("Never switches: the clock writes 8:05:09"));
        QCOMPARE(tooltip(0, 3), QString());
        const QColor tint = model->index(0, 0).data(Qt::BackgroundRole).value<QColor>();
        QVERIFY(tint.isValid() && tint != plain);
        QCOMPARE(drawn(0, 1), tint);
        QCOMPARE(drawn(1, 1), plain);
        QCOMPARE(drawn(2, 1), plain);
        QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!model->headerData(2, Qt::Horizontal, Qt::BackgroundRole).isValid());

        grid->setLocaleItems({true, ':'});
        QVERIFY(remarked() > 0);
        QCOMPARE(tooltip(0, 1), QString());
        QCOMPARE(tooltip(1, 1), QString("Never switches: the clock writes 08:05:09"));
        QCOMPARE(tooltip(1, 2), QString("Never switches: the clock writes 08:05:09"));
        QTRY_COMPARE(drawn(0, 1), plain);
        QCOMPARE(drawn(1, 1), tint);

        // An edit marks or unmarks its cell at once.
        table.setCell(1, 1, "08:05:09");
        QCOMPARE(tooltip(1, 1), QString());
        QTRY_COMPARE(drawn(1, 1), plain);
    }

    // A table of two columns shows the days column empty, headed "Jours". A text written in one of its
    // cells widens the table in one update, with the header, then writes the cell; the grid keeps its
    // current cell, and every other data cell stays as it was. An empty text there, and a paste, widen
    // nothing.
    void daysColumnWidensATwoColumnTable() {
        GridWindow w;
        w.table.setCell(0, 2, "08:00:00");
        w.table.setCell(1, 2, "09:00:00");
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QAbstractItemModel *model = w.grid->model();
        QCOMPARE(model->columnCount(), 3);
        QCOMPARE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Jours"));
        QCOMPARE(model->index(3, 2).data(Qt::DisplayRole).toString(), QString());
        QVERIFY(model->flags(model->index(3, 2)) & Qt::ItemIsEditable);

        // Delete, an empty text and a paste leave a two-column table of two columns.
        w.grid->setCurrentIndex(model->index(5, 1));
        w.grid->paste(QStringLiteral("x\t1-5"));
        QCOMPARE(w.table.cell(1, 6), std::string("x"));
        QCOMPARE(w.table.columnCount(), 2);
        TableChanges changes(w.table);
        w.grid->setCurrentIndex(model->index(3, 2));
        QTest::keyClick(w.grid, Qt::Key_Delete);
        QVERIFY(model->setData(model->index(4, 2), QString(), Qt::EditRole));
        QCOMPARE(w.table.columnCount(), 2);
        QCOMPARE(changes.resetsBegun, 0);

        QSignalSpy modelResets(model, &QAbstractItemModel::modelAboutToBeReset);
        QVERIFY(model->setData(model->index(3, 2), QStringLiteral("6 7"), Qt::EditRole));
        QCOMPARE(w.table.columnCount(), 3);
        QCOMPARE(w.table.cell(2, 0), std::string("Jours"));
        QCOMPARE(changes.resetsBegun, 1);
        QCOMPARE(changes.resetsEnded, 1);
        QCOMPARE(changes.cells, QList<QPoint>{QPoint(2, 4)});
        QCOMPARE(modelResets.count(), 0);
        QCOMPARE(w.grid->currentIndex(), model->index(3, 2));
        QCOMPARE(model->columnCount(), 3);
        QCOMPARE(filledCells(w.table, 2), QStringList{"4=6 7"});
        QCOMPARE(filledCells(w.table, 0), QStringList{"2=08:00:00"});
        QCOMPARE(filledCells(w.table, 1), (QStringList{"2=09:00:00", "6=x"}));
        QCOMPARE(w.table.cell(0, 0), std::string(ScheduleTable::HeaderStart));

        // Once widened, a paste reaches the days column.
        w.grid->setCurrentIndex(model->index(5, 1));
        w.grid->paste(QStringLiteral("y\t1-5"));
        QCOMPARE(w.table.cell(2, 6), std::string("1-5"));
        QCOMPARE(w.table.columnCount(), 3);
        w.table.setCell(2, 6, "");

        // Emptied again, the widened table's data cells are all empty in its days column.
        w.grid->setCurrentIndex(model->index(3, 2));
        QTest::keyClick(w.grid, Qt::Key_Delete);
        QCOMPARE(filledCells(w.table, 2), QStringList());
        QCOMPARE(w.table.columnCount(), 3);
    }

    // Clicked days in the editor of a two-column table's days cell, closed with Return: the text written
    // and the days the editor shows when opened again. None or all seven is every day: no text, and the
    // table stays of two columns.
    void daysEditorWritesTheChosenDays_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("weekdays") << QList<int>{1, 2, 3, 4, 5} << "1-5" << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("weekend") << QList<int>{7, 6} << "6 7" << QList<int>{6, 7};
        QTest::newRow("apart") << QList<int>{5, 1, 3} << "1 3 5" << QList<int>{1, 3, 5};
        QTest::newRow("two in a row") << QList<int>{1, 2} << "1 2" << QList<int>{1, 2};
        QTest::newRow("a run and Sunday") << QList<int>{7, 1, 2, 3} << "1-3 7" << QList<int>{1, 2, 3, 7};
        QTest::newRow("toggled back") << QList<int>{4, 2, 4} << "2" << QList<int>{2};
        QTest::newRow("none") << QList<int>{3, 3} << "" << QList<int>{};
        QTest::newRow("all seven") << QList<int>{1, 2, 3, 4, 5, 6, 7} << "" << QList<int>{};
    }

    void daysEditorWritesTheChosenDays() {
        QFETCH(QList<int>, clicks);
        QFETCH(QString, text);
        QFETCH(QList<int>, shown);
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        WeekDaysEditor *editor = w.editDays(3);
        QVERIFY(editor);
        QCOMPARE(w.checkedDays(), QList<int>());
        for (const int day : clicks)
            QTest::mouseClick(editor->dayButton(day), Qt::LeftButton);
        QTest::keyClick(w.focused(), Qt::Key_Return);
        QTRY_COMPARE(w.daysEditor(), nullptr);
        QTRY_COMPARE(w.focused(), w.grid);
        QCOMPARE(w.table.columnCount(), text.isEmpty() ? 2 : 3);
        QCOMPARE(w.grid->model()->index(2, 2).data(Qt::DisplayRole).toString(), text);
        QCOMPARE(filledCells(w.table, 2), text.isEmpty() ? QStringList() : QStringList{"3=" + text});

        QVERIFY(w.editDays(3));
        QCOMPARE(w.checkedDays(), shown);
        QTest::keyClick(w.focused(), Qt::Key_Escape);
        QTRY_COMPARE(w.daysEditor(), nullptr);
    }

    // The days editor by the keyboard alone: a digit typed on the cell opens it and toggles its day, the
    // arrows move between the days, Space and digits toggle; Return keeps the choice, Escape drops it, Tab
    // past Sunday and Shift+Tab before Monday keep it and leave the grid. A text as stored that it does
    // not change stays as it is. No move between the grid and the editor is an entry into the grid.
    void daysEditorByKeyboard() {
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        const int entriesAfterShow = w.entries;
        QAbstractItemModel *model = w.grid->model();

        w.grid->setCurrentIndex(model->index(0, 2));
        QTest::keyClick(w.grid, Qt::Key_1);
        WeekDaysEditor *editor = w.daysEditor();
        QVERIFY(editor);
        const char *const names[] = {"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
#if QT_CONFIG(accessibility)
        for (int day = 1; day <= 7; ++day)
            QCOMPARE(editor->dayButton(day)->accessibleName(), QString(names[day - 1]));
#else
        Q_UNUSED(names);
#endif
        QCOMPARE(w.checkedDays(), QList<int>{1});
        QCOMPARE(w.focused(), editor->dayButton(1));
        QTest::keyClick(w.focused(), Qt::Key_Right);
        QCOMPARE(w.focused(), editor->dayButton(2));
        QTest::keyClick(w.focused(), Qt::Key_Space);
        QTest::keyClick(w.focused(), Qt::Key_5);
        QCOMPARE(w.focused(), editor->dayButton(5));
        QTest::keyClick(w.focused(), Qt::Key_Left);
        QCOMPARE(w.focused(), editor->dayButton(4));
        QTest::keyClick(w.focused(), Qt::Key_Tab);
        QCOMPARE(w.focused(), editor->dayButton(5));
        QTest::keyClick(w.focused(), Qt::Key_Return);
        QTRY_COMPARE(w.focused(), w.grid);
        QCOMPARE(w.table.cell(2, 1), std::string("1 2 5"));

        // Escape drops the toggles.
        QVERIFY(w.editDays(1));
        QTest::keyClick(w.focused(), Qt::Key_Space);
        QTest::keyClick(w.focused(), Qt::Key_7);
        QTest::keyClick(w.focused(), Qt::Key_Escape);
        QTRY_COMPARE(w.focused(), w.grid);
        QCOMPARE(w.table.cell(2, 1), std::string("1 2 5"));

        // Tab past Sunday keeps the choice and goes on to the next control.
        QVERIFY(w.editDays(1));
        QTest::keyClick(w.focused(), Qt::Key_End);
        QCOMPARE(w.focused(), w.daysEditor()->dayButton(7));
        QTest::keyClick(w.focused(), Qt::Key_Space);
        QTest::keyClick(w.focused(), Qt::Key_Tab);
        QTRY_COMPARE(w.focused(), w.raz);
        QCOMPARE(w.table.cell(2, 1), std::string("1 2 5 7"));
        QCOMPARE(w.grid->currentIndex(), model->index(0, 2));

        // Shift+Tab before Monday, on a text that is not written as the editor writes it.
        w.table.setCell(2, 2, "5 1-4");
        w.grid->setFocus(Qt::TabFocusReason);
        QVERIFY(w.editDays(2));
        QCOMPARE(w.checkedDays(), (QList<int>{1, 2, 3, 4, 5}));
        QTest::keyClick(w.focused(), Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(w.focused(), w.save);
        QCOMPARE(w.table.cell(2, 2), std::string("5 1-4"));
        // The one entry is the move back into the grid from "Raz".
        QCOMPARE(w.entries, entriesAfterShow + 1);
    }

    // The focus leaving the days editor for another control keeps the choice; a reset of the table
    // drops it.
    void daysEditorKeepsTheChoiceWhenLeft() {
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        WeekDaysEditor *editor = w.editDays(2);
        QVERIFY(editor);
        QTest::mouseClick(editor->dayButton(6), Qt::LeftButton);
        QTest::mouseClick(w.raz, Qt::LeftButton);
        QTRY_COMPARE(w.daysEditor(), nullptr);
        QCOMPARE(w.focused(), w.raz);
        QCOMPARE(w.table.cell(2, 2), std::string("6"));

        // A table loaded while the editor is open takes nothing from it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("editor")));
        w.grid->setFocus(Qt::TabFocusReason);
        editor = w.editDays(2);
        QVERIFY(editor);
        QTest::mouseClick(editor->dayButton(1), Qt::LeftButton);
        ScheduleTable loaded(3, 4);
        loaded.writeHeaders();
        loaded.setCell(2, 2, "7");
        w.table = loaded;
        QTRY_COMPARE(w.daysEditor(), nullptr);
        QCOMPARE(w.table.cell(2, 2), std::string("7"));
    }

    // A days cell that cannot be read makes its row act on no day: it has the tint of a time that never
    // acts and a tooltip in French that says so. Days that can be read, and no days, are not marked.
    void daysThatCannotBeReadAreMarked() {
        ScheduleTable table(3, 6);
        table.writeHeaders();
        table.setCell(2, 0, "Jours");
        table.setCell(0, 1, "midi");
        const std::pair<int, const char *> days[] = {{2, "lundi"}, {3, "1-5"}, {4, "08:05:09"}, {5, ""}};
        for (const auto &[row, text] : days)
            table.setCell(2, row, text);
        ScheduleGrid grid(table, nullptr);
        QAbstractItemModel *model = grid.model();
        const QVariant tint = model->index(0, 0).data(Qt::BackgroundRole);
        QVERIFY(tint.isValid());
        const auto marked = [&](int dataRow) {
            const QModelIndex cell = model->index(dataRow - 1, 2);
            return cell.data(Qt::BackgroundRole) == tint &&
                   cell.data(Qt::ToolTipRole).toString().contains(QStringLiteral("aucun jour"));
        };
        QVERIFY(marked(2));
        QVERIFY(marked(4));
        QVERIFY(!marked(3));
        QVERIFY(!model->index(2, 2).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model->index(2, 2).data(Qt::ToolTipRole).isValid());
        QVERIFY(!model->index(4, 2).data(Qt::BackgroundRole).isValid());
        // The text is shown as stored.
        QCOMPARE(model->index(3, 2).data(Qt::DisplayRole).toString(), QString("08:05:09"));
        table.setCell(2, 2, "1 3");
        QVERIFY(!marked(2));
    }

    // A row added with Ctrl++ or appendRow() is empty, at the end, with its start cell current and the
    // focus in the grid, where typing fills it; the other rows and the columns stay as they were. An
    // open days editor keeps its choice first. A table emptied by a file without lines gets its header
    // row back.
    void rowsAreAppended() {
        GridWindow w;
        w.table.setRowCount(3);
        w.table.setCell(0, 1, "08:00:00");
        w.table.setCell(1, 2, "09:00:00");
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QAbstractItemModel *model = w.grid->model();
        w.grid->setCurrentIndex(model->index(0, 1));
        QTest::keyClick(w.grid, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(w.table.rowCount(), 4);
        QCOMPARE(w.table.columnCount(), 2);
        QCOMPARE(w.grid->currentIndex(), model->index(2, 0));
        QCOMPARE(filledCells(w.table, 0), QStringList{"1=08:00:00"});
        QCOMPARE(filledCells(w.table, 1), QStringList{"2=09:00:00"});
        for (const char key : std::string_view("10:00:00"))
            QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(w.table.cell(0, 3), std::string("10:00:00"));
        QTRY_COMPARE(w.focused(), w.grid);

        // From an open days editor: the choice reaches the table before the row comes.
        WeekDaysEditor *editor = w.editDays(1);
        QVERIFY(editor);
        QTest::keyClick(w.focused(), Qt::Key_6);
        QTest::keyClick(w.focused(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(w.table.rowCount(), 5);
        QCOMPARE(w.table.cell(2, 1), std::string("6"));
        QTRY_COMPARE(w.daysEditor(), nullptr);
        QCOMPARE(w.grid->currentIndex(), model->index(3, 0));
        QCOMPARE(w.focused(), w.grid);

        // From another control, through the grid's own call: the focus comes into the grid.
        w.raz->setFocus(Qt::TabFocusReason);
        w.grid->appendRow();
        QCOMPARE(w.table.rowCount(), 6);
        QCOMPARE(w.focused(), w.grid);
        QCOMPARE(w.grid->currentIndex(), model->index(4, 0));

        w.table.setColumnCount(0);
        w.grid->appendRow();
        QCOMPARE(w.table.rowCount(), 2);
        QCOMPARE(w.table.columnCount(), 2);
        QCOMPARE(w.table.cell(0, 0), std::string(ScheduleTable::HeaderStart));
        QCOMPARE(w.table.cell(1, 0), std::string("Fin"));
        QCOMPARE(w.grid->currentIndex(), model->index(0, 0));
    }

    // How each key ends an edit: where the focus goes, what the table holds, and that moving between the
    // grid and its editor, or out of the grid, is no entry into the grid.
    void keyEndsEdit_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("currentRow");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << "Raz" << 0;
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "Save" << 0;
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << "grid" << 0;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << "grid" << 0;
        QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << "grid" << 1;
    }

    void keyEndsEdit() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, focus);
        QFETCH(int, currentRow);
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(w.focused(), w.grid);
        const int entriesAfterShow = w.entries;

        QVERIFY(w.edit());
        QTest::keyClicks(w.focused(), QStringLiteral("08:00:00"));
        QTest::keyClick(w.focused(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        const std::map<QString, QWidget *> widgets{{"grid", w.grid}, {"Raz", w.raz}, {"Save", w.save}};
        // Return closes its editor from a queued call.
        QTRY_COMPARE(w.focused(), widgets.at(focus));
        QCOMPARE(w.editor(), nullptr);
        QCOMPARE(w.table.cell(0, 1), std::string("08:00:00"));
        QVERIFY(w.table.cell(0, 2).empty());
        QCOMPARE(w.grid->currentIndex(), w.grid->model()->index(currentRow, 0));
        QCOMPARE(w.entries, entriesAfterShow);
    }

    // The first entry comes with the start-up, also before the window has had the focus (the fixture is
    // ready before it is shown, as a window that the window system has not activated yet); the window's
    // first focus after it is no entry, and neither is the focus coming back with the window.
    void firstEntryComesWithTheStartUp() {
        GridWindow w;
        QCOMPARE(w.entries, 1);
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(w.focused(), w.grid);
        QCOMPARE(w.entries, 1);

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(w.focused(), w.grid);
        QCOMPARE(w.entries, 1);
    }

    // Back into the grid from the buttons by the keyboard is an entry, once per move, in both directions.
    void tabBackIntoTheGridIsAnEntry() {
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        const int entriesAfterShow = w.entries;

        QVERIFY(w.edit());
        QTest::keyClick(w.focused(), Qt::Key_Tab);
        QCOMPARE(w.focused(), w.raz);
        QTest::keyClick(w.raz, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w.focused(), w.grid);
        QCOMPARE(w.entries, entriesAfterShow + 1);

        QVERIFY(w.edit());
        QTest::keyClick(w.focused(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w.focused(), w.save);
        QTest::keyClick(w.save, Qt::Key_Tab);
        QCOMPARE(w.focused(), w.grid);
        QCOMPARE(w.entries, entriesAfterShow + 2);
    }

    // The grid keeps a current cell: after a reset of its table (a load) while it has the focus, and on a
    // click into the empty area below the rows that brings the focus in. The first key typed then opens
    // the cell's editor, and every key of the time reaches the cell; none searches the cells.
    void firstKeyTypedOpensTheEditor_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("col"); // the table cell that gets the time
        QTest::addColumn<int>("row");
        // Row 6 becomes row 3, the last of the shorter table.
        QTest::newRow("table reset while the grid has the focus") << true << 1 << 3;
        QTest::newRow("click below the rows brings the focus in") << false << 0 << 1;
    }

    void firstKeyTypedOpensTheEditor() {
        QFETCH(bool, reset);
        QFETCH(int, col);
        QFETCH(int, row);
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QCOMPARE(w.focused(), w.grid);
        ScheduleTable loaded(2, 4);
        loaded.writeHeaders();
        loaded.setCell(0, 1, "08:30:00");
        loaded.setCell(1, 1, "09:00:00");
        if (reset) {
            w.grid->setCurrentIndex(w.grid->model()->index(5, 1));
            w.table = loaded;
            QCOMPARE(w.focused(), w.grid);
        } else {
            w.table = loaded;
            w.raz->setFocus(Qt::TabFocusReason);
            w.grid->setCurrentIndex({});
        }
        const QPoint belowTheRows(20, w.grid->viewport()->height() - 5);
        QVERIFY(!w.grid->indexAt(belowTheRows).isValid());
        QTest::mouseDClick(w.grid->viewport(), Qt::LeftButton, {}, belowTheRows);
        QCOMPARE(w.focused(), w.grid);

        for (const char key : std::string_view("10:00:00"))
            QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(w.table.cell(col, row), std::string("10:00:00"));
        // Return closes its editor from a queued call.
        QTRY_COMPARE(w.focused(), w.grid);
    }

    // The grid put on another table shows and edits that one, with its current cell's place and the
    // marks' locale items kept; it follows that table's loads and no longer hears of the first.
    void gridTakesAnotherTable() {
        // Outlives the grid that shows it, as the program's tables outlive the window.
        ScheduleTable other(2, 6);
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.grid->setLocaleItems({true, ':'});
        other.writeHeaders();
        other.setCell(0, 1, "8:05:09");
        other.setCell(1, 2, "09:00:00");
        w.grid->setCurrentIndex(w.grid->model()->index(3, 1));

        w.grid->setTable(other);
        QAbstractItemModel *model = w.grid->model();
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->index(1, 1).data().toString(), QString("09:00:00"));
        // Without the hour's leading zero the time never acts under the items kept.
        QVERIFY(model->index(0, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!model->index(1, 1).data(Qt::BackgroundRole).isValid());
        QCOMPARE(w.grid->currentIndex(), model->index(3, 1));

        for (const char key : std::string_view("10:00:00"))
            QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(other.cell(1, 4), std::string("10:00:00"));
        QVERIFY(w.table.cell(1, 4).empty());
        w.table.setCell(0, 1, "07:00:00");
        QCOMPARE(model->index(0, 0).data().toString(), QString("8:05:09"));

        ScheduleTable loaded(2, 3);
        loaded.writeHeaders();
        other = loaded;
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(w.grid->currentIndex(), model->index(1, 1));
    }

    // Run once per scale factor (QT_SCALE_FACTOR, set by the test's registration): the outline is one
    // device pixel wide and complete on all four sides, and the fill reaches it on every side, both in the
    // shape's own image and where its parent shows it.
    void shapeOutlineIsWholeAtScale() {
        const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        const QColor background(0, 0, 255);
        QWidget parent;
        parent.resize(80, 80);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, background);
        parent.setPalette(palette);
        parent.setAutoFillBackground(true);
        // An odd position puts the square between device pixels at the fractional scales.
        RelayIndicator shape(&parent);
        shape.setGeometry(25, 17, 24, 24);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QCOMPARE(shape.devicePixelRatioF(), scale);
        const QSize deviceSize(qRound(24 * scale), qRound(24 * scale));

        for (const QColor fill : {QColor(255, 255, 255), QColor(0, 255, 0), QColor(255, 0, 0)}) {
            shape.setColor(fill);
            const QImage own = shape.grab().toImage();
            QCOMPARE(own.size(), deviceSize);
            QStringList faults = outlineFaults(own, fill);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 10).join(u' ')));

            const QImage shown =
                crop(parent.grab(shape.geometry().adjusted(-2, -2, 2, 2)).toImage(), background);
            QCOMPARE(shown.size(), deviceSize);
            faults = outlineFaults(shown, fill);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 10).join(u' ')));
        }
    }

    // The message stands in the box as it is, markup and line breaks included.
    void errorBoxShowsPlainText() {
        const QString message = QStringLiteral("Could not open device <b>bold</b> &amp; <i>x</i>");
        QWidget owner;
        owner.show();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        bool found = false;
        QString title;
        QString shown;
        bool drawnAsPlainText = false;
        // Only records what it sees: a failed check in here would leave the box open.
        QTimer::singleShot(0, &owner, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                if (modal)
                    modal->close();
                return;
            }
            found = true;
            title = box->windowTitle();
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (!label->text().isEmpty()) {
                    shown = label->text();
                    drawnAsPlainText = isDrawnAsPlainText(label);
                }
            }
            QTest::mouseClick(box->findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        });
        const ErrorBoxChoice choice = showErrorBox(&owner, message);
        QVERIFY(found);
        QCOMPARE(title, QStringLiteral("Programmateur"));
        QCOMPARE(choice, ErrorBoxChoice::Ok);
        QCOMPARE(shown, message + QStringLiteral(".\n\nPress OK to ignore and risk data corruption.\n"
                                                 "Press Abort to kill the program."));
        QVERIFY(drawnAsPlainText);
    }

    // Without memory for the box, the message goes to standard error and the program goes on.
    void errorBoxWithoutMemory() {
#ifdef Q_OS_WIN
        QSKIP("each Windows DLL allocates through its own operator new: the failing one reaches only this "
              "executable's code, never the box that Qt's DLL builds");
#endif
        // Long enough to be written in pieces, with a surrogate pair across the first cut.
        QString message = QStringLiteral("Unable to create file \"/tmp/");
        message += QString(63 - message.size(), u'\u00e9') + QStringLiteral("\U0001F600\"");
        ErrorBoxChoice choice = ErrorBoxChoice::Abort;
        bool escaped = false;
        const QByteArray written = standardErrorOf([&] {
            try {
                const FailingAllocations failing;
                choice = showErrorBox(nullptr, message);
            } catch (...) {
                escaped = true;
            }
        });
        QVERIFY(!escaped);
        QCOMPARE(choice, ErrorBoxChoice::Ok);
        QCOMPARE(written, message.toUtf8() + '\n');
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }
};

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
