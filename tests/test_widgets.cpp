#include "schedule/schedule_table.h"
#include "ui/grid_focus_entry.h"
#include "ui/tstring_grid.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <map>

using namespace programmateur;

namespace {

// A grid over a table with two buttons after it in the tab chain, and the grid's entries counted.
struct GridWindow {
    GridWindow() {
        table.WriteHeaders();
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(raz);
        layout->addWidget(save);
        QWidget::setTabOrder(grid, raz);
        QWidget::setTabOrder(raz, save);
        entry->OnEnter = [this] { ++entries; };
        entry->SetReady();
        grid->setFocus();
        window.resize(260, 400);
    }

    QWidget *Focused() const { return QApplication::focusWidget(); }

    // The cell editor while one is open: a closed one is hidden until it is deleted.
    QLineEdit *Editor() const {
        for (QLineEdit *editor : grid->findChildren<QLineEdit *>())
            if (editor->isVisible())
                return editor;
        return nullptr;
    }

    // Starts editing the first start cell; the editor then holds the focus.
    bool Edit() {
        grid->setCurrentIndex(grid->model()->index(0, 0));
        QTest::keyClick(grid, Qt::Key_F2);
        return Editor() && Focused() == Editor();
    }

    TScheduleTable table;
    QWidget window;
    TStringGrid *grid = new TStringGrid(table, &window);
    QPushButton *raz = new QPushButton(QStringLiteral("Raz"), &window);
    QPushButton *save = new QPushButton(QStringLiteral("Save"), &window);
    TGridFocusEntry *entry = new TGridFocusEntry(grid);
    int entries = 0;
};

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(w.Focused(), w.grid);
        const int entriesAfterShow = w.entries;

        QVERIFY(w.Edit());
        QTest::keyClicks(w.Focused(), QStringLiteral("08:00:00"));
        QTest::keyClick(w.Focused(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        const std::map<QString, QWidget *> widgets{{"grid", w.grid}, {"Raz", w.raz}, {"Save", w.save}};
        // Return closes its editor from a queued call.
        QTRY_COMPARE(w.Focused(), widgets.at(focus));
        QCOMPARE(w.Editor(), nullptr);
        QCOMPARE(w.table.Cells(0, 1), std::string("08:00:00"));
        QVERIFY(w.table.Cells(0, 2).empty());
        QCOMPARE(w.grid->currentIndex(), w.grid->model()->index(currentRow, 0));
        QCOMPARE(w.entries, entriesAfterShow);
    }

    // Back into the grid from the buttons by the keyboard is an entry, once per move, in both directions.
    void tabBackIntoTheGridIsAnEntry() {
        GridWindow w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        const int entriesAfterShow = w.entries;

        QVERIFY(w.Edit());
        QTest::keyClick(w.Focused(), Qt::Key_Tab);
        QCOMPARE(w.Focused(), w.raz);
        QTest::keyClick(w.raz, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w.Focused(), w.grid);
        QCOMPARE(w.entries, entriesAfterShow + 1);

        QVERIFY(w.Edit());
        QTest::keyClick(w.Focused(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w.Focused(), w.save);
        QTest::keyClick(w.save, Qt::Key_Tab);
        QCOMPARE(w.Focused(), w.grid);
        QCOMPARE(w.entries, entriesAfterShow + 2);
    }
};

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
