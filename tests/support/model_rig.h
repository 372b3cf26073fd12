#pragma once

#include "control/program_model.h"
#include "control/reporter.h"
#include "schedule/schedule_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_timer.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <utility>

namespace programmateur {

// The real model of one run in a fresh working directory: a pseudo-terminal as the board, a clock and a
// switching timer that move only when told to, on one thread. It is the model's reporter, and answers as
// the person of `answers` would, or with a port given writes the log as the service does; what the model
// writes to standard error is kept.
struct ModelRig : Reporter {
    // What a person answers, and what they were shown.
    struct Answers {
        // The port typed in the setup dialog before "OK"; none for "Cancel".
        std::optional<QString> port;
        // "Abort" in the error box ends the process: only a child process chooses it.
        bool abort = false;
        // Run while a box or the setup dialog is open, as the event loop goes on behind a modal window.
        std::function<void()> whileBoxOpen;
        std::function<void()> whileDialogOpen;

        // The answer to whether a schedule file that was not loaded may be replaced.
        bool replaceUnloadedFile = false;

        int dialogs = 0;
        QString dialogDevice;
        // The paths asked about by the question whether a file that was not loaded may be replaced.
        QStringList replaceQuestions;
        // The messages of the failures reported.
        QStringList boxes;
        QList<Failure> failures;
    };

    // The schedule file and the state file in the working directory, none where null; the wall clock at
    // wallMs. Time texts are written with a leading zero and a colon.
    explicit ModelRig(const QByteArray *file = &ScheduleFile, std::int64_t wallMs = 0,
                      const QByteArray *stateFile = nullptr) {
        QDir::setCurrent(dir.path());
        writeFile(ScheduleFileName, file);
        writeFile(ModeFileName, stateFile);
        clock.wall = wallMs;
        model = std::make_unique<ProgramModel>(port, timer, clock);
        model->schedule().setLocaleItems({true, ':'});
        control().setReporter(this);
        QObject::connect(&control(), &RunControl::runStateChanged, &control(),
                         [this](RunState state) { shown << state; });
        QObject::connect(&scheduler(), &Scheduler::historyAppended, &scheduler(),
                         [this](const QStringList &lines) { historyLines << lines; });
        control().reconnectIntervalMs = 5;
        answers.port = board.path();
    }
    ~ModelRig() override {
        model.reset();
        QDir::setCurrent(oldDir);
    }
    ModelRig(const ModelRig &) = delete;
    ModelRig &operator=(const ModelRig &) = delete;

    RunControl &control() { return model->runControl(); }
    Scheduler &scheduler() { return model->scheduler(); }
    ScheduleTable &table() { return model->table(); }

    // A person answers unless a port was given: then the log has the failures, as in the service.
    void report(const Failure &failure) override {
        if (model->runControl().options().port) {
            LogReporter().report(failure);
            return;
        }
        answers.boxes << failure.message;
        answers.failures << failure;
        if (answers.whileBoxOpen)
            std::exchange(answers.whileBoxOpen, nullptr)();
        if (answers.abort)
            control().abort();
    }

    bool askSerialSettings(SerialSettings &settings) override {
        ++answers.dialogs;
        answers.dialogDevice = settings.device;
        if (answers.whileDialogOpen)
            std::exchange(answers.whileDialogOpen, nullptr)();
        if (!answers.port)
            return false;
        settings.device = *answers.port;
        return true;
    }

    bool askToReplaceUnloadedFile(const QString &path) override {
        answers.replaceQuestions << path;
        return answers.replaceUnloadedFile;
    }

    // The window's first activation: the start-up sequence, then the grid's first entry, then what
    // follows the start-up.
    void startUp() {
        control().guard([this] { control().startUp(); });
        control().guard([this] { control().gridEntered(); });
        control().guard([this] { control().afterStartUp(); });
    }

    // A tick at the given wall-clock time.
    void tickAt(std::int64_t wallMs) {
        clock.advance(wallMs - clock.wall);
        timer.fire();
    }

    QStringList history() const { return historyLines; }
    QStringList errorLines() const { return errors.lines(); }

    // The frames the board received since the last call, as "ON OFF ...".
    QString newFrames() {
        const QByteArray line = board.sync();
        QString names = frameNames(line.mid(seen_));
        seen_ = line.size();
        return names;
    }

    const StandardErrorCapture errors;
    const QString oldDir = QDir::currentPath();
    QTemporaryDir dir;
    PtyLine board;
    FakeClock clock;
    FakeTimer timer;
    SerialPort port;
    std::unique_ptr<ProgramModel> model;
    Answers answers;
    QList<RunState> shown;
    QStringList historyLines;

private:
    static void writeFile(const char *name, const QByteArray *bytes) {
        if (!bytes)
            return;
        QFile out(QString::fromUtf8(name));
        out.open(QIODevice::WriteOnly);
        out.write(*bytes);
    }

    qsizetype seen_ = 0;
};

} // namespace programmateur
