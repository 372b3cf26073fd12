#include "tests/program_session.h"
#include "ui/schedule_table_model.h"
#include "ui/tbutton.h"
#include "ui/tshape.h"
#include "ui/tstring_grid.h"
#include "ui/unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace programmateur;

namespace {

QString Text(const std::string &bytes) {
    return QString::fromStdString(bytes);
}

// The time text of the second that begins `ahead` seconds from now.
QString TimeAhead(const TForm1 &form, int ahead) {
    const std::int64_t now = FloorDiv(TForm1::SystemClock().WallMs(), 1000);
    return Text(form.Scheduler.TimeTextOfSecond(now + ahead));
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void firstStartWithBoardAndFile() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        QCOMPARE(s.Line(), Off);
        QVERIFY(s.answerer.ErrorTexts.isEmpty());
        QCOMPARE(s.form->RunState(), TRunState::Stopped);
        QVERIFY(s.form->BtStart->isVisible());
        QVERIFY(!s.form->BtStop->isVisible());
        QCOMPARE(s.form->Sh1->BrushColor(), QColor(255, 0, 0));
        QCOMPARE(s.form->Table.Cells(0, 0), std::string("D\xC3\xA9"
                                                        "but"));
        QCOMPARE(s.form->Table.Cells(1, 2), std::string("12:30:00"));
        QVERIFY(s.form->SerialPort1.Active());
    }

    void boardAbsent() {
        Session s;
        QVERIFY(s.Start("COM250"));
        QCOMPARE(s.answerer.ErrorTexts, QStringList{"Could not open device /dev/ttyS249." + BoxTail});
        QVERIFY(!s.form->SerialPort1.Active());
        // The file is not read: the headers stand above empty rows.
        QCOMPARE(s.form->Table.RowCount(), 11);
        QCOMPARE(s.form->Table.Cells(1, 0), std::string("Fin"));
        QVERIFY(s.form->Table.Cells(0, 1).empty());
        QCOMPARE(s.form->RunState(), TRunState::Stopped);

        // Without a port the scheduler still shows what it would have switched.
        s.form->Table.SetCells(0, 1, TimeAhead(*s.form, 1).toStdString());
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(s.form->Sh1->BrushColor(), QColor(0, 255, 0), 4000);
        QCOMPARE(s.History().size(), 1);
        QCOMPARE(s.answerer.ErrorTexts.size(), 1);
    }

    void fileAbsent() {
        Session s(nullptr);
        QVERIFY(s.Start(s.board.Path()));
        QCOMPARE(s.answerer.ErrorTexts, QStringList{"Unable to open file \"Recette0.txt\"." + BoxTail});
        // After "&OK" the grid's first entry stops the scheduler, and its OFF frame reaches the board.
        QCOMPARE(s.Line(), Off);
        QCOMPARE(s.form->Table.Cells(0, 0), std::string("D\xC3\xA9"
                                                        "but"));
        QCOMPARE(s.form->Table.RowCount(), 11);
    }

    void startThenRowsSwitchAtTheirSeconds() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        QCOMPARE(s.Line(), Off);
        const QString start = TimeAhead(*s.form, 2), end = TimeAhead(*s.form, 3);
        s.form->Table.SetCells(0, 3, start.toStdString());
        s.form->Table.SetCells(1, 3, end.toStdString());

        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QCOMPARE(s.form->RunState(), TRunState::Running);
        QVERIFY(!s.form->BtStart->isVisible());
        QVERIFY(s.form->BtStop->isVisible());
        QCOMPARE(s.board.Received(), Off); // Start sends nothing

        QCOMPARE(s.WaitLine(12), Off + On + Off);
        QCOMPARE(s.History(), (QStringList{start, end}));
        QCOMPARE(s.form->Sh1->BrushColor(), QColor(255, 0, 0));
    }

    void stopSendsOneOffFrame() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QTest::mouseClick(s.form->BtStop, Qt::LeftButton);
        QCOMPARE(s.Line(), Off + Off);
        QCOMPARE(s.form->RunState(), TRunState::Stopped);
        QVERIFY(s.form->BtStart->isVisible());
        QVERIFY(!s.form->BtStop->isVisible());
        QCOMPARE(s.form->Sh1->BrushColor(), QColor(255, 0, 0));
    }

    void enteringTheGridStops() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QTest::mouseClick(s.form->Sg1->viewport(), Qt::LeftButton, {}, s.CellCentre(0, 2));
        QCOMPARE(s.Line(), Off + Off);
        QCOMPARE(s.form->RunState(), TRunState::Stopped);

        // From another control while stopped: one more OFF frame.
        QTest::mouseClick(s.form->Edit1, Qt::LeftButton);
        QTest::mouseClick(s.form->Sg1->viewport(), Qt::LeftButton, {}, s.CellCentre(1, 4));
        QCOMPARE(s.Line(), Off + Off + Off);

        // Tab from the history panel's "Raz" goes round to the grid: an entry too.
        s.form->RazMemo->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.form->RazMemo, Qt::Key_Tab);
        QVERIFY(s.form->Sg1->hasFocus());
        QCOMPARE(s.Line(), Off + Off + Off + Off);
    }

    void focusReturningToTheGridSendsNothing() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        QCOMPARE(s.Line(), Off);
        QVERIFY(s.form->Sg1->hasFocus());

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        s.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        QTRY_VERIFY(s.form->Sg1->hasFocus());

        // Editing a cell, finishing the edit and moving to another cell are no entries either.
        QTest::mouseClick(s.form->Sg1->viewport(), Qt::LeftButton, {}, s.CellCentre(0, 1));
        for (const char key : QByteArray("07:15:00")) // the first key opens the editor, which takes the rest
            QTest::keyClick(QApplication::focusWidget(), key);
        QCOMPARE(s.form->Table.Cells(0, 1), std::string("07:15:00")); // written while typing
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::mouseClick(s.form->Sg1->viewport(), Qt::LeftButton, {}, s.CellCentre(1, 5));
        QCOMPARE(s.Line(), Off);
        QCOMPARE(s.form->Table.Cells(0, 1), std::string("07:15:00"));
    }

    void saveWhileRunning() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QFile::remove("Recette0.txt");
        QTest::mouseClick(s.form->BtSave, Qt::LeftButton);
        QCOMPARE(s.Line(), Off + Off);
        QCOMPARE(s.form->RunState(), TRunState::Stopped);
        QFile saved("Recette0.txt");
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), ScheduleFile);
    }

    void closeWhileRunningEndsWithOff() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        s.form->Table.SetCells(0, 1, TimeAhead(*s.form, 2).toStdString());
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QCOMPARE(s.WaitLine(8), Off + On);
        s.form->close();
        QCOMPARE(s.Line(), Off + On + Off);
        QVERIFY(!s.form->SerialPort1.Active());
        QVERIFY(s.terminated);
    }

    // The real end of the program, in a child process: exit code 0, and what reached the board.
    void programEnds_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("close while running") << "close" << Off + Off;
        QTest::newRow("Abort in the error box") << "abort" << QByteArray();
    }

    void programEnds() {
        QFETCH(QString, scenario);
        QFETCH(QByteArray, line);
        Session s(scenario == "close" ? &ScheduleFile : nullptr);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--child", scenario, s.board.Path()});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(s.Line(), line);
    }

    // A table that fails every tick shows its failure once per Start, not a box a second.
    void failingTickIsShownOncePerStart() {
        const QByteArray oneColumn = "D\xC3\xA9"
                                     "but\r\n08:00:00\r\n";
        Session s(&oneColumn);
        QVERIFY(s.Start(s.board.Path()));
        QCOMPARE(s.form->Table.ColCount(), 1);
        // The box stays open for three seconds while the ticks go on failing behind it.
        s.answerer.ErrorBoxChoice = ModalAnswerer::Choice::OkAfterThreeSeconds;
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QTest::qWait(4500);
        QCOMPARE(s.answerer.ErrorTexts, QStringList{"Index Out of range Cell[Col=1 Row=1]." + BoxTail});
        QVERIFY(!QApplication::activeModalWidget());
        s.answerer.ErrorBoxChoice = ModalAnswerer::Choice::Ok;
        QCOMPARE(s.form->RunState(), TRunState::Running);

        QTest::mouseClick(s.form->BtStop, Qt::LeftButton);
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(s.answerer.ErrorTexts.size(), 2, 3000);
        QVERIFY(s.Line().startsWith(Off)); // nothing but OFF frames of the Stops
        QVERIFY(!s.Line().contains(On));
    }

    void unpluggedBoardIsReported() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        s.board.CloseMaster();
        QTest::mouseClick(s.form->BtStop, Qt::LeftButton);
        QTRY_COMPARE(s.answerer.ErrorTexts,
                     QStringList{"Could not write to device " + s.board.Path() + "." + BoxTail});
        QVERIFY(!s.form->SerialPort1.Active());
        QTest::mouseClick(s.form->BtStop, Qt::LeftButton);
        QTest::qWait(100);
        QCOMPARE(s.answerer.ErrorTexts.size(), 1);
    }

    void gridKeysAndClipboard() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        TStringGrid *grid = s.form->Sg1;
        TScheduleTable &table = s.form->Table;

        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, s.CellCentre(1, 1));
        QTest::keyClick(grid, Qt::Key_Delete);
        QVERIFY(table.Cells(1, 1).empty());
        QCOMPARE(table.Cells(0, 1), std::string("08:30:00"));

        // A paste starts at the selected cell and drops what falls outside the table.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, s.CellCentre(1, 9));
        QApplication::clipboard()->setText("a\tb\tc\nd\ne\n");
        QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(table.Cells(1, 9), std::string("a"));
        QCOMPARE(table.Cells(1, 10), std::string("d"));
        QCOMPARE(table.RowCount(), 11);
        QCOMPARE(table.ColCount(), 2);
        QCOMPARE(table.Cells(1, 0), std::string("Fin"));

        grid->selectionModel()->select(QItemSelection(grid->model()->index(0, 0), grid->model()->index(1, 1)),
                                       QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("08:30:00\t\n12:00:00\t12:30:00"));
    }

    void resetsAndClock() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        s.form->Table.SetCells(0, 1, TimeAhead(*s.form, 1).toStdString());
        QTest::mouseClick(s.form->BtStart, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(s.History().size(), 1, 4000);

        QTest::mouseClick(s.form->RazMemo, Qt::LeftButton);
        QVERIFY(s.History().isEmpty());
        QCOMPARE(s.form->Table.Cells(1, 2), std::string("12:30:00"));

        QTest::mouseClick(s.form->BtRazGrid, Qt::LeftButton);
        QVERIFY(s.form->Table.Cells(1, 2).empty());
        QCOMPARE(s.form->RunState(), TRunState::Running); // the resets stop nothing

        const QRegularExpression clock("^   \\d\\d:\\d\\d:\\d\\d$");
        // The clock shows its first text one second after the window was created.
        QTRY_VERIFY_WITH_TIMEOUT(clock.match(s.form->Edit1->text()).hasMatch(), 2000);
        const std::string shown = s.form->Edit1->text().mid(3).toStdString();
        const std::int64_t now = FloorDiv(TForm1::SystemClock().WallMs(), 1000);
        QVERIFY(shown == s.form->Scheduler.TimeTextOfSecond(now) ||
                shown == s.form->Scheduler.TimeTextOfSecond(now - 1));
    }

    void layout() {
        Session s;
        QVERIFY(s.Start(s.board.Path()));
        TForm1 &f = *s.form;
        QCOMPARE(f.windowTitle(), QString("Programmateur journalier"));
        QCOMPARE(f.size(), QSize(450, 489));

        struct Expected {
            QWidget *widget;
            QRect geometry; // from the top-left of the parent's client area
            QString text;
        };
        const Expected controls[] = {
            {f.GroupBox1, {8, 8, 241, 384}, "Recettes"},
            {f.Sg1, {8, 8, 224, 304}, ""},
            {f.BtRazGrid, {136, 328, 75, 25}, "Raz"},
            {f.BtSave, {24, 328, 75, 25}, "Save"},
            {f.GroupBox3, {8, 400, 242, 81}, "On / Off"},
            {f.BtStart, {24, 14, 75, 25}, "Start"},
            {f.BtStop, {136, 16, 75, 25}, "Stop"},
            {f.GroupBox4, {256, 8, 185, 384}, "Historique"},
            {f.M1, {8, 16, 160, 296}, ""},
            {f.RazMemo, {48, 328, 75, 25}, "Raz"},
            {f.GroupBox5, {256, 400, 185, 82}, ""},
            {f.Sh1, {24, 17, 24, 24}, ""},
            {f.Edit1, {72, 16, 80, 23}, ""},
        };
        for (const Expected &control : controls) {
            const bool inGroupBox = qobject_cast<QGroupBox *>(control.widget->parentWidget());
            const QPoint origin = inGroupBox ? QPoint(2, 18) : QPoint();
            QCOMPARE(control.widget->geometry(), control.geometry.translated(origin));
            if (auto *box = qobject_cast<QGroupBox *>(control.widget))
                QCOMPARE(box->title(), control.text);
            if (auto *button = qobject_cast<QPushButton *>(control.widget))
                QCOMPARE(button->text(), control.text);
        }
        QCOMPARE(f.Sg1->horizontalHeader()->sectionSize(0), 110);
        QCOMPARE(f.Sg1->font().pixelSize(), 15);
        QVERIFY(f.M1->isReadOnly());
        QVERIFY(f.Edit1->isReadOnly());
        QCOMPARE(f.Edit1->focusPolicy() & Qt::TabFocus, 0);

        // Resizing moves nothing; the new area has the window's colour.
        f.resize(700, 650);
        QTest::qWait(50);
        QCOMPARE(f.BtStart->geometry(), QRect(26, 32, 75, 25));
        const QImage image = f.grab().toImage();
        image.save(QDir(QCoreApplication::applicationDirPath()).filePath("program-window.png"));
        QCOMPARE(image.pixelColor(4, 4), QColor(150, 207, 250));
        QCOMPARE(image.pixelColor(650, 600), QColor(150, 207, 250));
        QCOMPARE(image.pixelColor(14, 386), QColor(217, 255, 255));  // GroupBox1, below its buttons
        QCOMPARE(image.pixelColor(436, 470), QColor(217, 255, 255)); // GroupBox5
        QCOMPARE(image.pixelColor(256 + 2 + 24 + 12, 400 + 18 + 17 + 12), QColor(255, 0, 0)); // Sh1
        QCOMPARE(image.pixelColor(256 + 2 + 24, 400 + 18 + 17), QColor(0, 0, 0));             // its outline
    }
};

// The child process of programEnds: the program's own start, with the dialogs answered.
static int RunChild(int argc, char *argv[]) {
    QApplication application(argc, argv);
    const QString scenario = argv[2];
    ModalAnswerer answerer;
    answerer.Port = QString::fromLocal8Bit(argv[3]);
    answerer.ErrorBoxChoice = ModalAnswerer::Choice::Abort;
    TForm1 form;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!form.StartedUp())
            return;
        closer.stop();
        form.BtStart->Click();
        form.close();
    });
    if (scenario == "close")
        closer.start(20);
    form.show();
    application.exec();
    return 0;
}

int main(int argc, char *argv[]) {
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return RunChild(argc, argv);
    QApplication application(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program.moc"
