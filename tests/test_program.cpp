#include "schedule/schedule_file.h"
#include "tests/support/child_limits.h"
#include "tests/support/failure_of.h"
#include "tests/support/functions_apart.h"
#include "tests/support/program_session.h"
#include "tests/support/pty_line.h"
#include "tests/support/tz_scope.h"
#include "tests/support/version_text.h"
#include "time/local_zone.h"
#include "time/locale_items.h"
#include "time/time_text.h"
#include "ui/history_view.h"
#include "ui/holiday_dialog.h"
#include "ui/main_window.h"
#include "ui/relay_indicator.h"
#include "ui/schedule_grid.h"
#include "ui/schedule_table_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace programmateur;

namespace {

QString textOf(const std::string &bytes) {
    return QString::fromStdString(bytes);
}

std::int64_t nowSecond() {
    return floorDiv(systemClock().wallMs(), 1000);
}

// The time text, in this process's regional settings, of the second that begins `ahead` seconds from now.
QString timeAhead(std::int64_t ahead) {
    const LocalZone zone;
    return textOf(timeText(zone.localTimeOfDay(nowSecond() + ahead), readSystemLocaleItems()));
}

// The same in the named zone, as Qt reads it from the zone files.
QString timeAheadIn(const char *zone, std::int64_t ahead) {
    const QTime time = QDateTime::fromSecsSinceEpoch(nowSecond() + ahead, QTimeZone(zone)).time();
    return textOf(timeText({time.hour(), time.minute(), time.second()}, readSystemLocaleItems()));
}

// The time text of the first second that begins at least 1.5 s from now: time enough to put it in the
// table and press Start before it comes, also in a slow build on a busy machine.
QString timeSoonAfterStart() {
    const LocalZone zone;
    return textOf(timeText(zone.localTimeOfDay(floorDiv(systemClock().wallMs() + 1500 + 999, 1000)),
                           readSystemLocaleItems()));
}

// The first second from now on whose time text, in the program's schedule, is text.
std::int64_t secondOf(const ProgramModel &program, const QString &text) {
    const std::int64_t now = nowSecond();
    for (std::int64_t second = now; second < now + ScheduleQuery::LookSeconds; ++second)
        if (textOf(program.schedule().timeTextOf(second)) == text)
            return second;
    return now;
}

// Keeps the activation events from a window while it lives, counting them: the window never hears that
// it became active.
class ActivationWithheld : public QObject {
public:
    explicit ActivationWithheld(QObject *window) : window_(window) { qApp->installEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != window_ || event->type() != QEvent::WindowActivate)
            return false;
        ++count;
        return true;
    }

private:
    QObject *window_;
};

// The frames of relays 2 and 3.
const QByteArray On2 = QByteArray::fromHex("A00201A3");
const QByteArray Off2 = QByteArray::fromHex("A00200A2");
const QByteArray On3 = QByteArray::fromHex("A00301A4");
const QByteArray Off3 = QByteArray::fromHex("A00300A3");

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QAction *modeAction(QMenu *menu, OverrideMode mode) {
    for (QAction *each : menu->actions())
        if (each->data().toInt() == int(mode))
            return each;
    return nullptr;
}

// Opens a square's mode menu as a right click on it does.
bool openByRightClick(QWidget *square, QMenu *menu) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(8, 8), square->mapToGlobal(QPoint(8, 8)));
    QApplication::sendEvent(square, &click);
    return QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, 2000);
}

// Chooses relay in the window's relay chooser as a person does: its list opened, the relay's line taken
// with Return.
void chooseInTheList(MainWindow &form, int relay) {
    QComboBox *chooser = form.relayChooser();
    chooser->showPopup();
    QAbstractItemView *list = chooser->view();
    list->setCurrentIndex(list->model()->index(relay - 1, 0));
    QTest::keyClick(list, Qt::Key_Return);
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    // The window is the model's reporter: each failure in the error box, but a board lost again while
    // the box of its last failure is open gets no second box; and with --port the failures of the
    // program's own running are lines of the log, while those of a person's action keep their box.
    void windowReportsTheModelsFailures() {
        Session s;
        s.create();
        const Failure lost{FailureKind::BoardLost,
                           FailureOrigin::Running,
                           LogPriority::Warning,
                           "Could not write to device /dev/ttyUSB0",
                           {},
                           {}};
        bool reportedWhileOpen = false;
        s.answerer.inspectBox = [&](QMessageBox *) {
            if (!std::exchange(reportedWhileOpen, true))
                s.form->report(lost);
        };
        s.form->report(lost);
        QVERIFY(reportedWhileOpen);
        QCOMPARE(s.answerer.errorTexts, QStringList{"Could not write to device /dev/ttyUSB0." + BoxTail});

        StartOptions options;
        options.port = QStringLiteral("/dev/ttyUSB0");
        s.program->runControl().setOptions(options);
        const QByteArray written = standardErrorOf([&] { s.form->report(lost); });
        QCOMPARE(written, QByteArray("Could not write to device /dev/ttyUSB0.\n"));
        const Failure save{FailureKind::FileCreate,
                           FailureOrigin::Action,
                           LogPriority::Error,
                           "Unable to create file \"Recette0.txt\"",
                           {},
                           {}};
        s.form->report(save);
        QCOMPARE(s.answerer.errorTexts.size(), 2);
        QCOMPARE(s.answerer.errorTexts.last(), "Unable to create file \"Recette0.txt\"." + BoxTail);
    }

    void init() { skipFunctionsRunApart(); }

    // The start-up through the real window: the setup dialog over the window, then the port opened, the
    // table loaded and shown, and the grid's first entry stopping the scheduler with the first OFF frame.
    void firstStartThroughTheWindow() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QCOMPARE(s.board.sync(), Off);
        QVERIFY(s.answerer.errorTexts.isEmpty());
        QVERIFY(s.form->startButton()->isVisible());
        QVERIFY(!s.form->stopButton()->isVisible());
        QCOMPARE(s.form->relayIndicator()->color(), QColor(255, 0, 0));
        QCOMPARE(s.form->scheduleGrid()->model()->headerData(0, Qt::Horizontal).toString(), QString("Début"));
        QCOMPARE(s.form->scheduleGrid()->model()->index(1, 1).data().toString(), QString("12:30:00"));
        QVERIFY(s.program->port().active());
        QVERIFY(s.form->scheduleGrid()->hasFocus());
    }

    // A window that the window system does not activate (a window manager still starting, or one that
    // keeps new windows behind the others) starts the program all the same, a moment after it is shown;
    // the activation that comes later runs nothing again, and the unattended run goes on.
    void startUpWithoutActivation() {
        const QByteArray file = ScheduleHeader + (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8();
        Session s(&file);
        s.createUnattended();
        ActivationWithheld withheld(s.form.get());
        s.form->show();
        QVERIFY(QTest::qWaitFor([&] { return s.form->startedUp(); }, 10000));
        QVERIFY(withheld.count > 0);
        QCOMPARE(s.board.sync(), On);
        QCOMPARE(s.program->runControl().runState(), RunState::Running);

        qApp->removeEventFilter(&withheld);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        s.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        QTRY_VERIFY(s.form->scheduleGrid()->hasFocus());
        QCOMPARE(s.board.sync(), On);
        QCOMPARE(s.program->runControl().runState(), RunState::Running);
        QVERIFY(s.answerer.errorTexts.isEmpty());
    }

    // A window closed before its start-up ran never runs it: nothing opens the port, nothing is sent.
    void closedBeforeItsStartUpRunsNothing() {
        Session s;
        s.createUnattended();
        ActivationWithheld withheld(s.form.get());
        s.form->show();
        s.form->close();
        QTest::qWait(MainWindow::StartUpWithoutActivationMs + 500);
        QVERIFY(!s.form->startedUp());
        QVERIFY(!s.program->port().active());
        QCOMPARE(s.board.sync(), QByteArray());
    }

    // --edit beside a program that holds the board: the window starts without the setup dialog, which
    // would have found the port taken, shows the file's table, and saves an edit into the file by a rename,
    // sending nothing.
    void editBesideTheProgramThatHoldsTheBoard() {
        Session s;
        SerialPort holder;
        holder.device = s.board.path();
        holder.open();
        s.create();
        StartOptions edit;
        edit.edit = true;
        s.program->runControl().setOptions(edit);
        QVERIFY(s.start(s.board.path()));
        QVERIFY(s.answerer.errorTexts.isEmpty());
        QVERIFY(!s.program->port().active());
        QCOMPARE(s.form->windowTitle(), QString("Programmateur journalier (edit only, nothing is sent)"));
        QCOMPARE(s.form->scheduleGrid()->model()->index(1, 1).data().toString(), QString("12:30:00"));

        const auto inode = [] {
            struct stat status {};
            return ::stat(ScheduleFileName, &status) == 0 ? status.st_ino : 0;
        };
        const auto before = inode();
        s.program->table().setCell(1, 3, "18:00:00");
        QTest::mouseClick(s.form->saveButton(), Qt::LeftButton);
        QFile saved(ScheduleFileName);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("\r\n,18:00:00\r\n"));
        QVERIFY(inode() != before);
        QVERIFY(s.answerer.errorTexts.isEmpty());

        s.form->close();
        QVERIFY(holder.active());
        QCOMPARE(s.board.sync(), QByteArray());
    }

    // A file that is there but was not loaded (the port failed first, so the start-up never read it) is
    // replaced by a Save only once the person says so; "Keep the file" leaves its bytes as they were.
    void saveAsksBeforeReplacingAFileNotLoaded_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("keep the file") << "KeepButton" << false;
        QTest::newRow("replace") << "ReplaceButton" << true;
    }

    void saveAsksBeforeReplacingAFileNotLoaded() {
        QFETCH(QString, answer);
        QFETCH(bool, replaced);
        Session s;
        QVERIFY(s.start(s.dir.filePath("no-board")));
        QCOMPARE(s.answerer.errorTexts.size(), 1);
        s.answerer.questionAnswers << answer;
        QTest::mouseClick(s.form->saveButton(), Qt::LeftButton);
        QCOMPARE(s.answerer.questions.size(), 1);
        QVERIFY2(
            s.answerer.questions.first().startsWith("ReplaceQuestion: " + s.dir.filePath("Recette0.txt")),
            qPrintable(s.answerer.questions.first()));
        QVERIFY(s.answerer.questions.first().contains("lost"));
        QFile file(ScheduleFileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes == ScheduleFile, !replaced);
        QCOMPARE(bytes.contains("12:30:00"), !replaced);
        QCOMPARE(s.answerer.errorTexts.size(), 1);

        // Once replaced, the file is the table's: the next Save asks nothing.
        if (replaced) {
            QTest::mouseClick(s.form->saveButton(), Qt::LeftButton);
            QCOMPARE(s.answerer.questions.size(), 1);
        }
    }

    // A person who closes the window with typed work not saved is asked Save, Discard or Cancel; a table
    // as it was loaded closes without a question.
    void closeAsksAboutTypedWork_data() {
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("saved");
        QTest::newRow("nothing typed") << false << QString() << true << false;
        QTest::newRow("Discard") << true << "DiscardButton" << true << false;
        QTest::newRow("Cancel") << true << "CancelButton" << false << false;
        QTest::newRow("Save") << true << "SaveButton" << true << true;
    }

    void closeAsksAboutTypedWork() {
        QFETCH(bool, typed);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        QFETCH(bool, saved);
        Session s;
        QVERIFY(s.start(s.board.path()));
        QAbstractItemModel *grid = s.form->scheduleGrid()->model();
        if (typed)
            QVERIFY(grid->setData(grid->index(2, 0), QStringLiteral("07:15:00")));
        s.answerer.questionAnswers << answer;
        QCOMPARE(s.form->close(), closes);
        QCOMPARE(s.terminated, closes);
        QCOMPARE(s.answerer.questions.size(), typed ? 1 : 0);
        if (typed)
            QVERIFY(s.answerer.questions.first().startsWith("CloseQuestion: "));
        QFile file(ScheduleFileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().contains("07:15:00"), saved);
        QCOMPARE(grid->index(2, 0).data().toString() == "07:15:00", typed);
        QVERIFY(s.answerer.errorTexts.isEmpty());
    }

    // The program's own closes (a close signal, the end of a session) ask nothing, even with typed work.
    void closeForTheProgramAsksNothing() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QAbstractItemModel *grid = s.form->scheduleGrid()->model();
        QVERIFY(grid->setData(grid->index(2, 0), QStringLiteral("07:15:00")));
        s.form->closeForProgram();
        QVERIFY(s.terminated);
        QVERIFY(s.answerer.questions.isEmpty());
        QFile file(ScheduleFileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), ScheduleFile);
    }

    // A failure reaches the real error box, its text exactly as it stands, not read as markup.
    void errorBoxShowsTheMessage() {
        Session s;
        Qt::TextFormat format = Qt::AutoText;
        s.answerer.inspectBox = [&](QMessageBox *box) { format = box->textFormat(); };
        QVERIFY(s.start("<b>COM250</b>"));
        QCOMPARE(s.answerer.errorTexts,
                 QStringList{"Could not open device <b>COM250</b>.\nNo such file or directory" + BoxTail});
        QCOMPARE(format, Qt::PlainText);
        // After "&OK" the grid's first entry still stops the scheduler; nothing reaches the board.
        QVERIFY(s.form->startButton()->isVisible());
        QCOMPARE(s.board.sync(), QByteArray());
    }

    // The switchings do not wait for the window: while its thread is held, the frames go out at their
    // seconds, and the window shows them once it runs again.
    void switchingGoesOnWhileTheWindowIsHeld() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QCOMPARE(s.board.sync(), Off);
        const std::int64_t second = floorDiv(systemClock().wallMs() + 1500 + 999, 1000);
        const QString on = timeAhead(second - nowSecond());
        const QString off = timeAhead(second + 1 - nowSecond());
        s.program->table().setCell(0, 3, on.toStdString());
        s.program->table().setCell(1, 3, off.toStdString());
        QTest::mouseClick(s.form->startButton(), Qt::LeftButton);

        // This is the window's thread: nothing of the window runs until both seconds are past.
        std::this_thread::sleep_until(
            std::chrono::system_clock::time_point(std::chrono::milliseconds((second + 2) * 1000 + 300)));
        QCOMPARE(s.board.waitForBytes(12), Off + On + Off);
        // Each frame came within the second it belongs to, well before the window was free again.
        for (const auto &[index, boundary] : {std::pair{4, second}, std::pair{8, second + 1}}) {
            const std::int64_t late = s.board.arrivalMs(index) - boundary * 1000;
            QVERIFY2(late >= 0 && late < 500, qPrintable(QString::number(late)));
        }
        QVERIFY(s.history().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(s.history(), (QStringList{on, off}), 2000);
        QCOMPARE(s.form->relayIndicator()->color(), QColor(255, 0, 0));
    }

    // The buttons and the timers reach the model, and the window shows what the model does.
    void buttonsAndTicksAreWired() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QCOMPARE(s.board.sync(), Off);
        const QString start = timeSoonAfterStart();
        s.program->table().setCell(0, 3, start.toStdString());

        QTest::mouseClick(s.form->startButton(), Qt::LeftButton);
        QVERIFY(!s.form->startButton()->isVisible());
        QVERIFY(s.form->stopButton()->isVisible());
        QCOMPARE(s.program->runControl().runState(), RunState::Running);
        QTRY_COMPARE_WITH_TIMEOUT(s.history(), QStringList{start}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(s.form->relayIndicator()->color(), QColor(0, 255, 0), 1000);
        QCOMPARE(s.board.sync(), Off + On);

        QTest::mouseClick(s.form->stopButton(), Qt::LeftButton);
        QCOMPARE(s.board.sync(), Off + On + Off);
        QVERIFY(s.form->startButton()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(s.form->relayIndicator()->color(), QColor(255, 0, 0), 1000);

        // "Raz" in the history panel empties it.
        s.program->scheduler().walkSecond(secondOf(*s.program, start));
        QCOMPARE(s.board.sync(), Off + On + Off + On);
        QTest::mouseClick(s.form->clearHistoryButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(s.form->relayIndicator()->color(), QColor(0, 255, 0), 1000);
        QVERIFY(s.history().isEmpty());
        s.program->scheduler().walkSecond(secondOf(*s.program, start));
        QTRY_COMPARE_WITH_TIMEOUT(s.history(), QStringList{start}, 1000);
        QCOMPARE(s.board.sync(), Off + On + Off + On + On);

        // Each "Raz" resets only its own panel, and neither stops anything.
        QTest::mouseClick(s.form->startButton(), Qt::LeftButton);
        QTest::mouseClick(s.form->clearHistoryButton(), Qt::LeftButton);
        QVERIFY(s.history().isEmpty());
        QCOMPARE(s.program->table().cell(1, 2), std::string("12:30:00"));
        QTest::mouseClick(s.form->clearTableButton(), Qt::LeftButton);
        QVERIFY(s.program->table().cell(1, 2).empty());
        QCOMPARE(s.program->runControl().runState(), RunState::Running);

        QFile::remove(ScheduleFileName);
        QTest::mouseClick(s.form->saveButton(), Qt::LeftButton);
        QCOMPARE(s.board.sync(), Off + On + Off + On + On + Off);
        QVERIFY(QFile::exists(ScheduleFileName));
        QCOMPARE(s.program->runControl().runState(), RunState::Stopped);

        // The clock field shows the time text of now.
        static const QRegularExpression clock("^   \\d\\d?.\\d\\d.\\d\\d$");
        QTRY_VERIFY_WITH_TIMEOUT(clock.match(s.form->clockField()->text()).hasMatch(), 2000);
        const QString shown = s.form->clockField()->text().mid(3);
        QVERIFY(shown == timeAhead(0) || shown == timeAhead(-1));

        s.form->close();
        QCOMPARE(s.board.sync(), Off + On + Off + On + On + Off + Off);
        QVERIFY(s.terminated);
        QVERIFY(!s.program->port().active());
    }

    void enteringTheGridStops() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QTest::mouseClick(s.form->startButton(), Qt::LeftButton);
        QTest::mouseClick(s.form->scheduleGrid()->viewport(), Qt::LeftButton, {}, s.cellCentre(0, 2));
        QCOMPARE(s.board.sync(), Off + Off);
        QCOMPARE(s.program->runControl().runState(), RunState::Stopped);

        // From another control while stopped: one more OFF frame.
        QTest::mouseClick(s.form->clockField(), Qt::LeftButton);
        QTest::mouseClick(s.form->scheduleGrid()->viewport(), Qt::LeftButton, {}, s.cellCentre(1, 4));
        QCOMPARE(s.board.sync(), Off + Off + Off);

        // Tab from the history panel's "Raz" goes round to the grid: an entry too.
        s.form->clearHistoryButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.form->clearHistoryButton(), Qt::Key_Tab);
        QVERIFY(s.form->scheduleGrid()->hasFocus());
        QCOMPARE(s.board.sync(), Off + Off + Off + Off);
    }

    void focusReturningToTheGridSendsNothing() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QCOMPARE(s.board.sync(), Off);
        QVERIFY(s.form->scheduleGrid()->hasFocus());

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        s.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        QTRY_VERIFY(s.form->scheduleGrid()->hasFocus());

        // Editing a cell, finishing the edit and moving to another cell are no entries either.
        QTest::mouseClick(s.form->scheduleGrid()->viewport(), Qt::LeftButton, {}, s.cellCentre(0, 1));
        for (const char key :
             std::string_view("07:15:00")) // the first key opens the editor, which takes the rest
            QTest::keyClick(QApplication::focusWidget(), key);
        QCOMPARE(s.program->table().cell(0, 1), std::string("07:15:00")); // written while typing
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::mouseClick(s.form->scheduleGrid()->viewport(), Qt::LeftButton, {}, s.cellCentre(1, 5));
        QCOMPARE(s.board.sync(), Off);
        QCOMPARE(s.program->table().cell(0, 1), std::string("07:15:00"));
    }

    // Tab from a cell being edited keeps the text and goes on along the window's tab order, both ways.
    void tabLeavesTheGridFromACellEditor() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QTest::mouseClick(s.form->scheduleGrid()->viewport(), Qt::LeftButton, {}, s.cellCentre(0, 3));
        for (const char key :
             std::string_view("07:15:00")) // the first key opens the editor, which takes the rest
            QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.form->clearTableButton());
        QCOMPARE(s.program->table().cell(0, 3), std::string("07:15:00"));

        // Back into the grid is an entry; Shift+Tab from an editor leaves it for the history's "Raz".
        QTest::keyClick(s.form->clearTableButton(), Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(s.form->scheduleGrid()->hasFocus());
        QTest::keyClick(s.form->scheduleGrid(), Qt::Key_F2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), s.form->clearHistoryButton());
        QCOMPARE(s.board.sync(), Off + Off);
    }

    // A focused Start or Stop button that hides itself hands the focus to the other: no grid entry.
    void runButtonsKeepTheFocus() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        s.form->startButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.form->startButton(), Qt::Key_Space);
        QVERIFY(s.form->stopButton()->hasFocus());
        QTest::keyClick(s.form->stopButton(), Qt::Key_Space);
        QVERIFY(s.form->startButton()->hasFocus());
        QCOMPARE(s.board.sync(), Off + Off);
    }

    // The modes on the square: Ctrl+M or a right click opens the menu, the mode in force checked; a choice
    // acts at once (while stopped it starts the program), the square and the history follow, and the grid
    // keeps the focus without an entry.
    void modeMenuOnTheSquare() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        QCOMPARE(s.board.sync(), Off);
        QMenu *menu = s.form->modeMenu();
        const auto action = [&](OverrideMode mode) {
            for (QAction *each : menu->actions())
                if (each->data().toInt() == int(mode))
                    return each;
            return static_cast<QAction *>(nullptr);
        };
        const auto open = [&](bool rightClick) {
            if (rightClick) {
                // What a right click on the square brings it.
                QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(12, 12),
                                        s.form->relayIndicator()->mapToGlobal(QPoint(12, 12)));
                QApplication::sendEvent(s.form->relayIndicator(), &click);
            } else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::ControlModifier);
            return QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, 2000);
        };

        QVERIFY(open(false));
        QVERIFY(action(OverrideMode::Auto)->isChecked());
        QVERIFY(action(OverrideMode::Auto)->isEnabled());
        QCOMPARE(menu->actions().size(), 5);
        // The menu opens at the square.
        const QPoint square =
            s.form->relayIndicator()->mapToGlobal(s.form->relayIndicator()->rect().center());
        QCOMPARE(menu->pos(), square);
        QTest::keyClick(menu, Qt::Key_N);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(s.board.sync(), Off + On);
        QVERIFY(s.form->stopButton()->isVisible());
        QTRY_COMPARE(s.form->relayIndicator()->color(), QColor(0, 255, 0));
        QTRY_COMPARE(s.history().size(), 1);
        QVERIFY2(s.history().constFirst().endsWith(" manual ON until next"),
                 qPrintable(s.history().constFirst()));

        QVERIFY(open(true));
        QVERIFY(action(OverrideMode::OnUntilNext)->isChecked());
        QTest::keyClick(menu, Qt::Key_E);
        QTRY_COMPARE(s.form->relayIndicator()->color(), QColor(255, 0, 0));
        QCOMPARE(s.board.sync(), Off + On + Off);
        QTRY_COMPARE(s.history().size(), 2);
        QVERIFY2(s.history().at(1).endsWith(" manual OFF permanent"), qPrintable(s.history().at(1)));
        QCOMPARE(s.program->runControl().mode(), OverrideMode::Off);

        // Escape leaves everything as it is.
        QVERIFY(open(false));
        QVERIFY(action(OverrideMode::Off)->isChecked());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(s.board.sync(), Off + On + Off);
        QVERIFY(s.form->scheduleGrid()->hasFocus());
        QVERIFY(QFile::exists("programmateur.state"));
    }

    // With relay 2's file beside relay 1's, relay 2 is driven: its own square beside relay 1's, and its own
    // menu acting on relay 2 alone, its checked entry following relay 2's mode also when it changes
    // elsewhere; relay 1's menu keeps today's frames. Ctrl+M opens the menu of the relay shown.
    void eachDrivenRelayHasItsSquareAndMenu() {
        Session s;
        writeFile("Recette1.txt", ScheduleHeader + "07:00:00,07:30:00\r\n");
        QVERIFY(s.start(s.board.path()));
        MainWindow &f = *s.form;
        QCOMPARE(s.board.sync(), Off + Off2);
        QCOMPARE(f.relayIndicator(1), f.relayIndicator());
        QVERIFY(f.relayIndicator(2)->isVisible());
        for (int relay = 3; relay <= MaxRelays; ++relay)
            QVERIFY(!f.relayIndicator(relay)->isVisible());
        for (int relay : {1, 2}) {
            QCOMPARE(f.relayIndicator(relay)->accessibleName(), QStringLiteral("Relais %1").arg(relay));
            QVERIFY(f.relayIndicator(relay)->toolTip().startsWith(QStringLiteral("Relais %1\n").arg(relay)));
            QTRY_COMPARE(f.relayIndicator(relay)->color(), QColor(255, 0, 0));
        }
        QCOMPARE(f.relayChooser()->itemText(0), QString("Relais 1"));
        QCOMPARE(f.relayChooser()->itemText(1), QString("Relais 2"));
        QCOMPARE(f.relayChooser()->itemText(2), QString("Relais 3 (non utilisé)"));

        QVERIFY(openByRightClick(f.relayIndicator(2), f.modeMenu(2)));
        QVERIFY(modeAction(f.modeMenu(2), OverrideMode::Auto)->isChecked());
        QTest::keyClick(f.modeMenu(2), Qt::Key_N);
        QCOMPARE(s.board.sync(), Off + Off2 + On2);
        QTRY_COMPARE(f.relayIndicator(2)->color(), QColor(0, 255, 0));
        QCOMPARE(f.relayIndicator()->color(), QColor(255, 0, 0));
        QCOMPARE(s.program->runControl().mode(2), OverrideMode::OnUntilNext);
        QCOMPARE(s.program->runControl().mode(1), OverrideMode::Auto);
        QTRY_COMPARE(s.history().size(), 1);
        QVERIFY2(s.history().constFirst().endsWith(" relay 2 manual ON until next"),
                 qPrintable(s.history().constFirst()));

        QVERIFY(openByRightClick(f.relayIndicator(), f.modeMenu()));
        QVERIFY(modeAction(f.modeMenu(), OverrideMode::Auto)->isChecked());
        QTest::keyClick(f.modeMenu(), Qt::Key_P);
        QCOMPARE(s.board.sync(), Off + Off2 + On2 + On);
        QTRY_COMPARE(f.relayIndicator()->color(), QColor(0, 255, 0));
        QCOMPARE(s.program->runControl().mode(1), OverrideMode::On);
        QCOMPARE(s.program->runControl().mode(2), OverrideMode::OnUntilNext);

        // A mode changed elsewhere, as the remote control changes it, is checked in its relay's menu.
        s.program->runControl().setMode(OverrideMode::Off, 2);
        QTRY_VERIFY(modeAction(f.modeMenu(2), OverrideMode::Off)->isChecked());
        QVERIFY(modeAction(f.modeMenu(), OverrideMode::On)->isChecked());
        QCOMPARE(s.board.sync(), Off + Off2 + On2 + On + Off2);

        chooseInTheList(f, 2);
        QCOMPARE(f.shownRelay(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), f.modeMenu(2));
        QCOMPARE(f.modeMenu(2)->pos(),
                 f.relayIndicator(2)->mapToGlobal(f.relayIndicator(2)->rect().center()));
        QTest::keyClick(f.modeMenu(2), Qt::Key_Escape);
        QTRY_VERIFY(!f.modeMenu(2)->isVisible());
        QCOMPARE(s.board.sync(), Off + Off2 + On2 + On + Off2);
        QVERIFY(s.answerer.errorTexts.isEmpty());
    }

    // The chooser shows one relay's table at a time, by the keyboard too: edits, "Raz" and Save act on
    // the table shown, and relay 1's table and file stay as they were.
    void chooserShowsEachRelaysTable() {
        Session s;
        const QByteArray relay2File =
            ScheduleHeader + "07:00:00,07:30:00\r\n" + QByteArray(",\r\n").repeated(9);
        writeFile("Recette1.txt", relay2File);
        QVERIFY(s.start(s.board.path()));
        MainWindow &f = *s.form;
        QComboBox *chooser = f.relayChooser();
        QVERIFY(chooser->isEnabled());
        QVERIFY(!chooser->accessibleName().isEmpty());
        QCOMPARE(chooser->currentIndex(), 0);

        f.saveButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.saveButton(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), chooser);
        QTest::keyClick(chooser, Qt::Key_Down);
        QCOMPARE(f.shownRelay(), 2);
        QAbstractItemModel *grid = f.scheduleGrid()->model();
        QCOMPARE(grid->index(0, 0).data().toString(), QString("07:00:00"));
        QCOMPARE(grid->index(0, 1).data().toString(), QString("07:30:00"));
        QCOMPARE(grid->headerData(0, Qt::Horizontal).toString(), QString("Début"));

        QVERIFY(grid->setData(grid->index(0, 0), QStringLiteral("06:45:00")));
        QCOMPARE(s.program->table(2).cell(0, 1), std::string("06:45:00"));
        QCOMPARE(s.program->table(1).cell(0, 1), std::string("08:30:00"));
        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QCOMPARE(fileBytes("Recette1.txt"),
                 ScheduleHeader + "06:45:00,07:30:00\r\n" + QByteArray(",\r\n").repeated(9));
        QCOMPARE(fileBytes("Recette0.txt"), ScheduleFile);

        QTest::mouseClick(f.clearTableButton(), Qt::LeftButton);
        QVERIFY(s.program->table(2).cell(0, 1).empty());
        QCOMPARE(s.program->table(1).cell(0, 1), std::string("08:30:00"));

        chooser->setFocus(Qt::TabFocusReason);
        QTest::keyClick(chooser, Qt::Key_Up);
        QCOMPARE(f.shownRelay(), 1);
        QCOMPARE(f.scheduleGrid()->model()->index(0, 0).data().toString(), QString("08:30:00"));
        QVERIFY(s.answerer.questions.isEmpty());
        QVERIFY(s.answerer.errorTexts.isEmpty());
    }

    // A relay not used is offered for use when chosen: declined, nothing changes; accepted, it is driven
    // at once (its square and menu act on it) with a table of headers, and Save creates its file with the
    // table's bytes while relay 1's file and frames stay as they were.
    void usingANewRelayCreatesItsFileAtSave() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        MainWindow &f = *s.form;
        QCOMPARE(s.board.sync(), Off);
        QCOMPARE(f.relayChooser()->itemText(2), QString("Relais 3 (non utilisé)"));

        s.answerer.questionAnswers << "CancelButton";
        chooseInTheList(f, 3);
        QCOMPARE(s.answerer.questions.size(), 1);
        QVERIFY2(s.answerer.questions.first().startsWith("UseRelayQuestion: Relais 3 "),
                 qPrintable(s.answerer.questions.first()));
        QVERIFY(s.answerer.questions.first().contains("Recette2.txt"));
        QCOMPARE(f.shownRelay(), 1);
        QCOMPARE(f.relayChooser()->currentIndex(), 0);
        QVERIFY(!s.program->schedule().isDriven(3));
        QVERIFY(!f.relayIndicator(3)->isVisible());

        s.answerer.questionAnswers << "UseButton";
        chooseInTheList(f, 3);
        QCOMPARE(s.answerer.questions.size(), 2);
        QCOMPARE(f.shownRelay(), 3);
        QCOMPARE(f.relayChooser()->currentIndex(), 2);
        QCOMPARE(f.relayChooser()->itemText(2), QString("Relais 3"));
        QVERIFY(s.program->schedule().isDriven(3));
        QVERIFY(f.relayIndicator(3)->isVisible());
        QAbstractItemModel *grid = f.scheduleGrid()->model();
        QCOMPARE(grid->headerData(0, Qt::Horizontal).toString(), QString("Début"));
        QCOMPARE(grid->headerData(1, Qt::Horizontal).toString(), QString("Fin"));
        QCOMPARE(grid->rowCount(), 10);
        QVERIFY(!QFile::exists("Recette2.txt"));
        QCOMPARE(s.board.sync(), Off);

        QVERIFY(grid->setData(grid->index(0, 0), QStringLiteral("06:00:00")));
        QVERIFY(grid->setData(grid->index(0, 1), QStringLiteral("06:30:00")));
        QVERIFY(openByRightClick(f.relayIndicator(3), f.modeMenu(3)));
        QTest::keyClick(f.modeMenu(3), Qt::Key_N);
        QCOMPARE(s.board.sync(), Off + On3);
        QTRY_COMPARE(f.relayIndicator(3)->color(), QColor(0, 255, 0));

        QTest::mouseClick(f.saveButton(), Qt::LeftButton);
        QCOMPARE(s.board.sync(), Off + On3 + Off + Off3);
        QCOMPARE(fileBytes("Recette2.txt"),
                 ScheduleHeader + "06:00:00,06:30:00\r\n" + QByteArray(",\r\n").repeated(9));
        QCOMPARE(fileBytes("Recette0.txt"), ScheduleFile);
        QVERIFY(!QFile::exists("Recette1.txt"));

        // Work typed in relay 3's table alone is asked about at the close, with every relay's file named.
        QVERIFY(grid->setData(grid->index(1, 0), QStringLiteral("20:00:00")));
        s.answerer.questionAnswers << "CancelButton";
        QVERIFY(!f.close());
        QCOMPARE(s.answerer.questions.size(), 3);
        QVERIFY2(
            s.answerer.questions.last().startsWith(
                "CloseQuestion: The tables have changes that are not saved in Recette0.txt, Recette2.txt."),
            qPrintable(s.answerer.questions.last()));
        QVERIFY(s.answerer.errorTexts.isEmpty());
    }

    void unpluggedBoardIsReportedOnce() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        s.board.closeMaster();
        QTest::mouseClick(s.form->stopButton(), Qt::LeftButton);
        QTRY_COMPARE(s.answerer.errorTexts,
                     QStringList{"Could not write to device " + s.board.path() + "." + BoxTail});
        QVERIFY(!s.program->port().active());
        QTest::mouseClick(s.form->stopButton(), Qt::LeftButton);
        QCOMPARE(s.answerer.errorTexts.size(), 1);
    }

    void gridKeysAndClipboard() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        ScheduleGrid *grid = s.form->scheduleGrid();
        ScheduleTable &table = s.program->table();

        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, s.cellCentre(1, 1));
        QTest::keyClick(grid, Qt::Key_Delete);
        QVERIFY(table.cell(1, 1).empty());
        QCOMPARE(table.cell(0, 1), std::string("08:30:00"));

        // A paste starts at the selected cell and drops what falls outside the table.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, s.cellCentre(1, 9));
        QApplication::clipboard()->setText("a\tb\tc\nd\ne\n");
        QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(table.cell(1, 9), std::string("a"));
        QCOMPARE(table.cell(1, 10), std::string("d"));
        QCOMPARE(table.rowCount(), 11);
        QCOMPARE(table.columnCount(), 2);
        QCOMPARE(table.cell(1, 0), std::string("Fin"));

        grid->selectionModel()->select(QItemSelection(grid->model()->index(0, 0), grid->model()->index(1, 1)),
                                       QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("08:30:00\t\n12:00:00\t12:30:00"));
    }

    // A change of the regional settings reaches the window as a locale-change event: the window reads the
    // time items again, and the next time text is written with them.
    void localeChangeRereadsTheTimeItems() {
        Session s;
        s.create();
        const LocaleItems system = readSystemLocaleItems();
        // Items unlike the system's stand for those read before the change.
        const LocaleItems before{!system.hourLeadingZero, system.timeSeparator == '.' ? ':' : '.'};
        s.program->schedule().setLocaleItems(before);
        const auto timeText = [&] { return textOf(s.program->scheduler().timeTextNow()); };
        QCOMPARE(timeText().count(QChar(before.timeSeparator)), 2);

        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(s.form.get(), &change);
        const QString shown = timeText();
        QVERIFY2(shown == timeAhead(0) || shown == timeAhead(-1), qPrintable(shown));
    }

    void layout() {
        Session s;
        s.create();
        MainWindow &f = *s.form;
        // Before the start-up the indicator is white.
        QCOMPARE(f.relayIndicator()->grab().toImage().pixelColor(12, 12), QColor(255, 255, 255));
        QVERIFY(s.start(s.board.path()));
        QCOMPARE(f.windowTitle(), QString("Programmateur journalier"));
        QCOMPARE(f.size(), QSize(450, 489));
        QCOMPARE(f.windowIcon().availableSizes(), QList<QSize>{QSize(128, 128)});
        // The controls without a text of their own that says what they do have a tooltip.
        const QWidget *untitled[] = {f.clearTableButton(), f.clearHistoryButton(), f.relayIndicator()};
        for (const QWidget *control : untitled)
            QVERIFY(!control->toolTip().isEmpty());

        struct Expected {
            QWidget *widget;
            QRect geometry; // from the top-left of the parent's client area
            QString text;
        };
        const Expected controls[] = {
            {f.scheduleBox(), {8, 8, 241, 384}, "Recettes"},
            {f.scheduleGrid(), {8, 8, 224, 272}, ""},
            {f.addRowButton(), {8, 288, 122, 25}, "Ajouter une ligne"},
            {f.holidaysButton(), {136, 288, 88, 25}, "Vacances\u2026"},
            {f.clearTableButton(), {136, 328, 75, 25}, "Raz"},
            {f.saveButton(), {24, 328, 75, 25}, "Save"},
            {f.runBox(), {8, 400, 242, 81}, "On / Off"},
            {f.startButton(), {24, 14, 75, 25}, "Start"},
            {f.stopButton(), {136, 16, 75, 25}, "Stop"},
            {f.historyBox(), {256, 8, 185, 384}, "Historique"},
            {f.historyView(), {8, 16, 160, 296}, ""},
            {f.clearHistoryButton(), {48, 328, 75, 25}, "Raz"},
            {f.relayBox(), {256, 400, 185, 82}, ""},
            {f.relayIndicator(), {24, 17, 24, 24}, ""},
            {f.clockField(), {72, 16, 80, 23}, ""},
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
        // The texts of the buttons under the grid are shown whole.
        for (const QPushButton *button : {f.addRowButton(), f.holidaysButton()})
            QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
        QCOMPARE(f.scheduleGrid()->horizontalHeader()->sectionSize(0), 110);
        QCOMPARE(f.scheduleGrid()->font().pixelSize(), 15);
        QCOMPARE(f.historyView()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(f.clockField()->isReadOnly());
        QCOMPARE(f.clockField()->focusPolicy() & Qt::TabFocus, 0);

        // Resizing moves nothing; the new area has the window's colour.
        f.resize(700, 650);
        QTRY_COMPARE(f.size(), QSize(700, 650));
        QCOMPARE(f.startButton()->geometry(), QRect(26, 32, 75, 25));
        const QImage image = f.grab().toImage();
        QCOMPARE(image.pixelColor(4, 4), QColor(150, 207, 250));
        QCOMPARE(image.pixelColor(650, 600), QColor(150, 207, 250));
        QCOMPARE(image.pixelColor(14, 386), QColor(217, 255, 255));  // scheduleBox_, below its buttons
        QCOMPARE(image.pixelColor(436, 470), QColor(217, 255, 255)); // relayBox_
        QCOMPARE(image.pixelColor(256 + 2 + 24 + 12, 400 + 18 + 17 + 12),
                 QColor(255, 0, 0));                                              // relayIndicator_
        QCOMPARE(image.pixelColor(256 + 2 + 24, 400 + 18 + 17), QColor(0, 0, 0)); // its outline

        // The clock field fills its own background with the group box's colour, so that its redraw every
        // second leaves the group box alone; it looks exactly as a line edit the group box shows through.
        f.clockField()->setText(QStringLiteral("   12:34:56"));
        QVERIFY(f.clockField()->autoFillBackground());
        const QImage filled = f.relayBox()->grab().toImage();
        f.clockField()->setAutoFillBackground(false);
        f.clockField()->setBackgroundRole(QPalette::Base);
        QCOMPARE(f.relayBox()->grab().toImage(), filled);
    }

    // "Ajouter une ligne" appends an empty row and puts the cursor in its start cell, a move into the
    // grid as any other. "Vacances\u2026" edits the holiday file beside the table: its unreadable lines are
    // named, OK without a change writes nothing, a change is written, Cancel keeps the file.
    void addRowAndHolidaysAreWired() {
        Session s;
        QVERIFY(s.start(s.board.path()));
        MainWindow &f = *s.form;
        QCOMPARE(s.board.sync(), Off);
        const int rows = s.program->table().rowCount();
        QTest::mouseClick(f.addRowButton(), Qt::LeftButton);
        QCOMPARE(s.program->table().rowCount(), rows + 1);
        QVERIFY(f.scheduleGrid()->hasFocus());
        QCOMPARE(f.scheduleGrid()->currentIndex(), f.scheduleGrid()->model()->index(rows - 1, 0));
        QCOMPARE(s.board.sync(), Off + Off);

        const QByteArray written = "2026-12-24,2027-01-02\r\nnot a period\r\n";
        QFile file(QString::fromUtf8(HolidayFileName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();
        const auto fileBytes = [&] {
            QFile in(QString::fromUtf8(HolidayFileName));
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("(none)");
        };
        // Runs act on the dialog once it is open; a failed check in there would leave it open, so it only
        // records what it sees.
        const auto withDialog = [&](const std::function<void(HolidayDialog &)> &act) {
            bool found = false;
            QTimer::singleShot(0, &f, [&] {
                QWidget *modal = QApplication::activeModalWidget();
                if (auto *dialog = qobject_cast<HolidayDialog *>(modal)) {
                    found = true;
                    act(*dialog);
                } else if (modal) {
                    modal->close();
                }
            });
            f.holidaysButton()->click();
            return found;
        };
        QStringList notes;
        std::vector<HolidayPeriod> shown;
        QVERIFY(withDialog([&](HolidayDialog &dialog) {
            for (const QLabel *label : dialog.findChildren<QLabel *>())
                if (label->isVisible())
                    notes << label->text();
            shown = dialog.periods();
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        }));
        QCOMPARE(shown.size(), std::size_t{1});
        QVERIFY(
            notes.join(u'\n').contains(QStringLiteral("ligne 2 : expected FIRST,LAST or FIRST,LAST,RULE")));
        QCOMPARE(fileBytes(), written);

        QVERIFY(withDialog([](HolidayDialog &dialog) {
            dialog.ruleBox(0)->setCurrentIndex(dialog.ruleBox(0)->findText(QStringLiteral("Arr\u00eat")));
            dialog.addPeriod();
            dialog.firstDayEdit(1)->setDate(QDate(2027, 2, 10));
            dialog.lastDayEdit(1)->setDate(QDate(2027, 2, 20));
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        }));
        QCOMPARE(fileBytes(), QByteArray("2026-12-24,2027-01-02,off\r\n2027-02-10,2027-02-20\r\n"));

        QVERIFY(withDialog([](HolidayDialog &dialog) {
            dialog.removePeriod(0);
            dialog.reject();
        }));
        QCOMPARE(fileBytes(), QByteArray("2026-12-24,2027-01-02,off\r\n2027-02-10,2027-02-20\r\n"));
        QCOMPARE(s.board.sync(), Off + Off);
    }

    // The system's time zone changes while the program runs: from the next second on, the switchings and
    // the clock field follow the new zone.
    void timeZoneChangeTakesEffectAtTheNextSecond() {
        QTemporaryDir zoneDir;
        const QString zone = zoneDir.filePath("localtime");
        auto putZone = [&](const QString &name) {
            const QString fresh = zone + ".new";
            QFile::remove(fresh);
            return QFile::copy("/usr/share/zoneinfo/" + name, fresh) &&
                   ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(zone).constData()) == 0;
        };
        QVERIFY(putZone("Europe/Paris"));
        const TzScope tz(QFile::encodeName(zone).constData());
        Session s;
        QVERIFY(s.start(s.board.path()));
        QTest::mouseClick(s.form->startButton(), Qt::LeftButton);
        QVERIFY(putZone("America/New_York"));
        const QString start = timeAheadIn("America/New_York", 2);
        s.program->table().setCell(0, 3, start.toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(s.history(), QStringList{start}, 4000);
        QCOMPARE(s.board.sync(), Off + On);
        const auto clockShowsNewYork = [&] {
            const QString shown = s.form->clockField()->text().mid(3);
            return shown == timeAheadIn("America/New_York", 0) ||
                   shown == timeAheadIn("America/New_York", -1);
        };
        QTRY_VERIFY(clockShowsNewYork());
    }

    // "Abort" in the error box ends the program at once with exit code 1, in a child process.
    void abortEndsTheProgram() {
        Session s(nullptr);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--child-abort", s.board.path()});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QCOMPARE(s.board.sync(), QByteArray());
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output"); // how standard output, or standard error for an error, begins
        const QString usage = "Usage: programmateur [--port NAME] [--start] [--mqtt URL [MQTT OPTION...]]\n";
        const QString tryHelp = "Try 'programmateur --help' for more information.\n";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage;
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QString::fromUtf8(versionText("programmateur", PROGRAMMATEUR_VERSION));
        QTest::newRow("unknown option")
            << QStringList{"--stat"} << 2 << "programmateur: Unknown option '--stat'.\n" + tryHelp;
        QTest::newRow("port without a name") << QStringList{"--start", "--port"} << 2
                                             << "programmateur: Missing value after '--port'.\n" + tryHelp;
        QTest::newRow("option as the port")
            << QStringList{"--port", "--start"} << 2
            << "programmateur: The value of '--port' may not begin with '-': '--start'.\n" + tryHelp;
        QTest::newRow("control characters in the port")
            << QStringList{"--port", "-\x1b[2J\n"} << 2
            << "programmateur: The value of '--port' may not begin with '-': '-\\x1b[2J\\n'.\n" + tryHelp;
        QTest::newRow("unknown option after Qt's") << QStringList{"-platform", "offscreen", "--stat"} << 2
                                                   << "programmateur: Unknown option '--stat'.\n" + tryHelp;
        // The remote control's options are checked before the window system is reached too.
        QTest::newRow("--mqtt-id without --mqtt") << QStringList{"--mqtt-id", "serre"} << 2
                                                  << "programmateur: --mqtt-id needs --mqtt URL.\n" + tryHelp;
        QTest::newRow("--mqtt of another scheme")
            << QStringList{"--mqtt", "http://broker"} << 2
            << "programmateur: --mqtt \"http://broker\": the URL must begin with mqtt:// or mqtts://.\n" +
                   tryHelp;
        QTest::newRow("a password in the --mqtt URL, not repeated")
            << QStringList{"--mqtt", "mqtt://relay:s3cret@broker"} << 2
            << "programmateur: --mqtt: the URL may not hold a user name or password, which every user of the "
               "machine could read in the process list; give them in a file with --mqtt-credentials.\n" +
                   tryHelp;
        QTest::newRow("--mqtt-credentials that cannot be read")
            << QStringList{"--mqtt", "mqtt://broker", "--mqtt-credentials", "/nonexistent/login"} << 2
            << "programmateur: --mqtt-credentials \"/nonexistent/login\": No such file or directory.\n" +
                   tryHelp;
    }

    // The real program's command line, with no display and no platform chosen: help, version and a bad
    // option answer before the window system is reached, each on its own stream.
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        program.setProcessEnvironment(environment);
        program.start(PROGRAMMATEUR, arguments);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        const QString &text = exitCode == 0 ? out : err;
        QVERIFY2(text.startsWith(output), qPrintable(text));
        QVERIFY2((exitCode == 0 ? err : out).isEmpty(), qPrintable(exitCode == 0 ? err : out));
    }

    // With no window system to reach and no platform chosen, the real program says so in one line, points
    // to the service and exits with 1, whether no display is set or the one set cannot be reached.
    void noDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::newRow("none set") << QString();
        QTest::newRow("unreachable") << QStringLiteral(":987");
    }

    void noDisplay() {
        QFETCH(QString, display);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        program.setProcessEnvironment(environment);
        program.start(PROGRAMMATEUR, QStringList());
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
                 QString("programmateur: No display found. On a machine without one, run the service "
                         "programmateurd instead.\n"));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    // Unattended: the real program with --port and --start switches the relay on at once inside a
    // period, with no dialog and no box, and each close signal ends it with the relay off and exit code 0.
    // The options in their several spellings, Qt's own among them.
    void unattendedStartAndCloseSignals_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("arguments"); // %1 stands for the board's device
        QTest::newRow("SIGTERM") << SIGTERM << QStringList{"--port", "%1", "--start"};
        QTest::newRow("SIGINT") << SIGINT << QStringList{"--port=%1", "--start"};
        QTest::newRow("SIGHUP") << SIGHUP << QStringList{"-platform", "offscreen", "--start", "-port", "%1"};
        QTest::newRow("SIGQUIT") << SIGQUIT << QStringList{"--port", "%1", "--start"};
        QTest::newRow("SIGALRM") << SIGALRM << QStringList{"--port", "%1", "--start"};
        QTest::newRow("SIGVTALRM") << SIGVTALRM << QStringList{"--port", "%1", "--start"};
        QTest::newRow("SIGPROF") << SIGPROF << QStringList{"--port", "%1", "--start"};
    }

    void unattendedStartAndCloseSignals() {
        QFETCH(int, signal);
        QFETCH(QStringList, arguments);
        const QByteArray period = (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8();
        const QByteArray file = ScheduleHeader + period;
        Session s(&file);
        QProcess program;
        program.setWorkingDirectory(s.dir.path());
        if (arguments.contains("-platform")) {
            // Only the option can choose a platform that needs no display.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                environment.remove(name);
            program.setProcessEnvironment(environment);
        }
        arguments.replaceInStrings("%1", s.board.path());
        program.start(PROGRAMMATEUR, arguments);
        QVERIFY(program.waitForStarted(10000));
        // The relay resumes ON with no OFF before it.
        QCOMPARE(s.board.waitForBytes(4, 20000), On);
        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(s.board.sync(), On + Off);
        // Nothing of the program's own on standard error: the start-up went well.
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(!errors.contains("Could not") && !errors.contains("Unable"), errors.constData());
    }

    // Signals that would end the program with the relay left ON are ignored: it goes on, and the close
    // signal sent right after them ends it as usual. A fatal signal ends a process as it is sent, so a
    // signal that was not ignored shows in the exit status.
    void strayUnixSignalsAreIgnored_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGUSR1") << SIGUSR1;
        QTest::newRow("SIGUSR2") << SIGUSR2;
        QTest::newRow("SIGPIPE") << SIGPIPE;
    }

    void strayUnixSignalsAreIgnored() {
        QFETCH(int, signal);
        const QByteArray file = ScheduleHeader + (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8();
        Session s(&file);
        QProcess program;
        program.setWorkingDirectory(s.dir.path());
        program.start(PROGRAMMATEUR, {"--port", s.board.path(), "--start"});
        QVERIFY(program.waitForStarted(10000));
        QCOMPARE(s.board.waitForBytes(4, 20000), On);
        const auto pid = static_cast<pid_t>(program.processId());
        ::kill(pid, signal);
        QCOMPARE(s.board.sync(), On); // nothing sent
        ::kill(pid, SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(s.board.sync(), On + Off);
    }

    // Standard error piped into a logger that has ended: the next line fails to go out, and the program
    // goes on switching. Here the line is that of the board coming back, written just before its frame.
    void closedStandardErrorIsNoEnd() {
        const QByteArray file = ScheduleHeader + (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8();
        Session s(&file);
        const QString link = s.dir.filePath("relay-board");
        int logger[2];
        QCOMPARE(::pipe2(logger, O_CLOEXEC), 0);
        QProcess program;
        program.setWorkingDirectory(s.dir.path());
        program.setChildProcessModifier([&] { ::dup2(logger[1], STDERR_FILENO); });
        program.start(PROGRAMMATEUR, {"--port", link, "--start"});
        ::close(logger[1]);
        QVERIFY(program.waitForStarted(10000));
        // The logger reads the line of the missing board, then ends.
        const QByteArray missing =
            "Could not open device " + QFile::encodeName(link) + ". No such file or directory.\n";
        QByteArray logged;
        QDeadlineTimer deadline(20000);
        while (!logged.contains(missing) && !deadline.hasExpired()) {
            pollfd ready{logger[0], POLLIN, 0};
            char buffer[512];
            if (::poll(&ready, 1, 100) > 0) {
                const ssize_t count = ::read(logger[0], buffer, sizeof buffer);
                if (count <= 0)
                    break;
                logged.append(buffer, count);
            }
        }
        ::close(logger[0]);
        QVERIFY2(logged.contains(missing), logged.constData());

        QVERIFY(QFile::link(s.board.path(), link));
        QCOMPARE(s.board.waitForBytes(4, 20000), On);
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(s.board.sync(), On + Off);
    }

    // Where no thread can be started, the real program says so in one line and exits with 1 before it
    // opens the port, rather than run on without switching and deaf to the close signals.
    void threadThatCannotStartEndsTheProgram() {
        if (UnderAddressSanitizer)
            QSKIP(LimitsUnderSanitizer);
        const QByteArray file = ScheduleHeader + (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8();
        Session s(&file);
        QProcess program;
        program.setWorkingDirectory(s.dir.path());
        program.setChildProcessModifier([] { limitThreadsInChild(); });
        program.start(PROGRAMMATEUR, {"-platform", "offscreen", "--port", s.board.path(), "--start"});
        QVERIFY(program.waitForStarted(10000));
        if (!program.waitForFinished(15000)) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            QVERIFY2(program.waitForFinished(5000), "the program ran on and did not end on SIGTERM");
        }
        const QByteArray errors = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(errors.endsWith("\nprogrammateur: Could not start the switching thread.\n"),
                 errors.constData());
        QCOMPARE(s.board.sync(), QByteArray());
    }

    // Too few file descriptors: the real program says so in one line and exits with 1 before it opens
    // the port, rather than end with SIGTRAP (8) or run on with failures that come back each second (12).
    void tooFewDescriptorsEndTheProgram_data() {
        QTest::addColumn<int>("limit");
        QTest::newRow("8") << 8;
        QTest::newRow("12") << 12;
    }

    void tooFewDescriptorsEndTheProgram() {
        QFETCH(int, limit);
        const QByteArray file = ScheduleHeader + (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8();
        Session s(&file);
        QProcess program;
        program.setWorkingDirectory(s.dir.path());
        program.setChildProcessModifier([limit] { limitDescriptorsInChild(static_cast<rlim_t>(limit)); });
        program.start(PROGRAMMATEUR, {"-platform", "offscreen", "--port", s.board.path(), "--start"});
        QVERIFY(program.waitForStarted(10000));
        if (!program.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            QVERIFY(program.waitForFinished(5000));
        }
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        static const QRegularExpression line(
            "^programmateur: Too few file descriptors: [0-9] are free, and the "
            "program needs 32 \\(raise the limit: ulimit -n\\)\\.\n$");
        QVERIFY2(line.match(errors).hasMatch(), qPrintable(errors));
        QCOMPARE(s.board.sync(), QByteArray());
    }

    // A million rows where memory runs short: whatever the address space left, the real program either
    // reports the load's failure or switches by the table, and never ends with a crash. The limit is
    // searched for where the load begins to fit, as that is where the grid's layout would run out.
    void millionRowsUnderALimitedAddressSpace() {
        if (UnderAddressSanitizer)
            QSKIP(LimitsUnderSanitizer);
        const QByteArray file =
            ScheduleHeader + (timeAhead(-3600) + "," + timeAhead(3600) + "\r\n").toUtf8().repeated(1'000'000);
        Session s(&file);
        // One run under the limit: failed tells whether the load failed as a load or the relay switched ON.
        const auto loadFailsUnder = [&](rlim_t limit, bool &failed) {
            PtyLine board;
            QProcess program;
            program.setWorkingDirectory(s.dir.path());
            program.setChildProcessModifier([limit] {
                const rlimit space{limit, limit};
                ::setrlimit(RLIMIT_AS, &space);
            });
            program.start(PROGRAMMATEUR, {"-platform", "offscreen", "--port", board.path(), "--start"});
            QVERIFY(program.waitForStarted(10000));
            QByteArray errors;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    errors += program.readAllStandardError();
                    return board.received().startsWith(On) || errors.contains("std::bad_alloc.\n") ||
                           program.state() == QProcess::NotRunning;
                },
                30000));
            if (program.state() == QProcess::Running)
                ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(10000));
            QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                     qPrintable(QString("limit %1 MB: exit %2, status %3")
                                    .arg(limit >> 20)
                                    .arg(program.exitCode())
                                    .arg(program.exitStatus())));
            failed = !board.received().startsWith(On);
            QVERIFY(failed == errors.contains("std::bad_alloc.\n"));
        };
        rlim_t fails = rlim_t(128) << 20, fits = rlim_t(2048) << 20;
        while (fits - fails > (rlim_t(2) << 20)) {
            const rlim_t middle = fails + (fits - fails) / 2;
            bool failed = false;
            loadFailsUnder(middle, failed);
            if (QTest::currentTestFailed())
                return;
            (failed ? fails : fits) = middle;
        }
    }

    // A port name's control characters reach standard error escaped, not as commands to the terminal.
    void controlCharactersOfThePortAreEscaped() {
        Session s;
        QProcess program;
        program.setWorkingDirectory(s.dir.path());
        program.start(PROGRAMMATEUR,
                      {"--port", QStringLiteral("/nonexistent/\x1b[2J\x1b]0;x\x07\u009b1m\nrelay")});
        QVERIFY(program.waitForStarted(10000));
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += program.readAllStandardError();
                return errors.contains("relay.");
            },
            20000));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        errors += program.readAllStandardError();
        QVERIFY2(
            errors.contains(
                "Could not open device /nonexistent/\\x1b[2J\\x1b]0;x\\x07\\u009b1m\\nrelay. No such file or "
                "directory.\n"),
            errors.constData());
        for (const char control : {'\x1b', '\x07'})
            QVERIFY(!errors.contains(control));
        QVERIFY(!errors.contains("\xc2\x9b"));
    }
};

// The child process of abortEndsTheProgram: the program's own start without a schedule file, its setup
// dialog answered with the board and its error box with "Abort".
static int runChild(int argc, char *argv[]) {
    QApplication application(argc, argv);
    ModalAnswerer answerer;
    answerer.port = QString::fromLocal8Bit(argv[2]);
    answerer.errorBoxChoice = ModalAnswerer::Choice::Abort;
    MachineParts machine;
    ProgramModel program(machine.port, machine.timer, systemClock(), ProgramModel::Threads::Switching);
    MainWindow form(program);
    QObject::connect(&form, &MainWindow::closed, &application, [] { QCoreApplication::exit(0); });
    form.show();
    application.exec();
    return 0;
}

int main(int argc, char *argv[]) {
    if (argc == 3 && QByteArray(argv[1]) == "--child-abort")
        return runChild(argc, argv);
    QApplication application(argc, argv);
    TestProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_program.moc"
