#pragma once

#include "control/program_model.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "ui/main_window.h"
#include "ui/schedule_grid.h"
#include "ui/serial_setup_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace programmateur {

// What the whole-program tests share: the error box's fixed text, an answerer for the modal windows and
// one run of the program against a pseudo-terminal.

inline const QString BoxTail =
    "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";

// Answers the modal windows as they come: the setup dialog with a port name and "OK", each error box
// with "&OK" or "Abort", each question box with the next button named in questionAnswers, keeping the
// texts of the boxes.
class ModalAnswerer : public QObject {
public:
    enum class Choice { Ok, Abort };

    ModalAnswerer() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }

    QString port;
    Choice errorBoxChoice = Choice::Ok;
    QStringList errorTexts;
    // The object names of the buttons that answer the next question boxes, in order: "SaveButton",
    // "DiscardButton", "CancelButton", "ReplaceButton", "KeepButton".
    QStringList questionAnswers;
    // The object names and texts of the question boxes shown, as "NAME: TEXT".
    QStringList questions;
    // The box as it was shown, for checks of how its text is rendered.
    std::function<void(QMessageBox *)> inspectBox;

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->property("answered").toBool())
            return;
        modal->setProperty("answered", true);
        if (auto *setup = qobject_cast<SerialSetupDialog *>(modal)) {
            setup->findChild<QComboBox *>("PortCombo")->setEditText(port);
            QTest::mouseClick(setup->findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal);
                   box && box->objectName() != QLatin1String("ErrorBox")) {
            questions << box->objectName() + QStringLiteral(": ") + box->text();
            const QString button = questionAnswers.isEmpty() ? QString() : questionAnswers.takeFirst();
            QTest::mouseClick(box->findChild<QPushButton *>(button), Qt::LeftButton);
        } else if (box) {
            errorTexts << box->text();
            if (inspectBox)
                inspectBox(box);
            const char *button = errorBoxChoice == Choice::Abort ? "AbortButton" : "OkButton";
            QTest::mouseClick(box->findChild<QPushButton *>(button), Qt::LeftButton);
        }
    }

    QTimer timer_;
};

// One run of the program in a fresh working directory, with a pseudo-terminal as the relay board.
struct Session {
    explicit Session(const QByteArray *file = &ScheduleFile) {
        QDir::setCurrent(dir.path());
        if (file) {
            QFile out("Recette0.txt");
            out.open(QIODevice::WriteOnly);
            out.write(*file);
        }
    }
    ~Session() {
        form.reset();
        program.reset();
        machine.reset();
        QDir::setCurrent(oldDir);
    }

    // Creates the model and the window without showing it.
    void create() {
        machine = std::make_unique<MachineParts>();
        program = std::make_unique<ProgramModel>(machine->port, machine->timer, systemClock(),
                                                 ProgramModel::Threads::Switching);
        form = std::make_unique<MainWindow>(*program);
        // Ending the loop would end every later test's loops too; the child processes test the real end.
        QObject::connect(form.get(), &MainWindow::closed, form.get(), [this] { terminated = true; });
    }

    // Creates them as `--port BOARD --start` would: no setup dialog, and the run starts by itself.
    void createUnattended() {
        create();
        StartOptions options;
        options.port = board.path();
        options.start = true;
        program->runControl().setOptions(options);
    }

    // Shows the window, answers the setup dialog with port and waits for the start-up and for the window
    // to be active again after its dialogs.
    bool start(const QString &port) {
        answerer.port = port;
        if (!form)
            create();
        form->show();
        return QTest::qWaitFor([this] { return form->startedUp(); }, 10000) &&
               QTest::qWaitForWindowActive(form.get());
    }

    QStringList history() const { return form->history().lines(); }

    QPoint cellCentre(int col, int dataRow) const {
        return form->scheduleGrid()
            ->visualRect(form->scheduleGrid()->model()->index(dataRow - 1, col))
            .center();
    }

    const QString oldDir = QDir::currentPath();
    QTemporaryDir dir;
    PtyLine board;
    ModalAnswerer answerer;
    std::unique_ptr<MachineParts> machine;
    std::unique_ptr<ProgramModel> program;
    std::unique_ptr<MainWindow> form;
    bool terminated = false;
};

} // namespace programmateur
