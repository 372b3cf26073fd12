#pragma once

#include "control/clock.h"
#include "control/scheduler.h"
#include "control/second_timer.h"
#include "control/ttimer.h"
#include "relay/serial_port.h"
#include "schedule/schedule_table.h"

#include <QWidget>

#include <functional>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

namespace programmateur {

class TButton;
class TGridFocusEntry;
class TShape;
class TStringGrid;

// A file dialog kept on the window with its default extension. The program never opens one: the
// schedule file has a fixed name.
class TFileDialog : public QObject {
public:
    using QObject::QObject;
    QString DefaultExt;
};

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TRunState { Stopped, Running };

// The main window: it owns every component, lays them out, shows the model's state and routes each
// window event to its operation. Every handler runs through one guard that shows a failure in the
// error box.
class TForm1 : public QWidget, private TScheduler::Listener {
public:
    explicit TForm1(const TClock &clock = SystemClock(), QWidget *parent = nullptr);
    ~TForm1() override;

    static const TClock &SystemClock();

    // Model and devices, declared first: the widgets below show them.
    TScheduleTable Table;
    TSerialPort SerialPort1;
    TScheduler Scheduler;

    QGroupBox *GroupBox1;
    TStringGrid *Sg1;
    TButton *BtRazGrid;
    TButton *BtSave;
    QGroupBox *GroupBox3;
    TButton *BtStart;
    TButton *BtStop;
    QGroupBox *GroupBox4;
    QPlainTextEdit *M1;
    TButton *RazMemo;
    QGroupBox *GroupBox5;
    TShape *Sh1;
    QLineEdit *Edit1;
    TFileDialog *Od1;
    TFileDialog *Sd1;
    TSecondTimer T1;
    TTimer T2;

    TRunState RunState() const { return T1.Enabled() ? TRunState::Running : TRunState::Stopped; }
    // True once the start-up sequence and the grid's first entry have run (or failed).
    bool StartedUp() const { return startedUp_; }

    void FormActivate();
    void FormClose(TCloseAction &Action);
    void Sg1Enter();
    void BtRazGridClick();
    void BtSaveClick();
    void BtStartClick();
    void BtStopClick();
    void RazMemoClick();
    void T1Timer();
    void T2Timer();

    // What "Abort" in the error box does: close the port and end the process at once with exit code 0.
    std::function<void()> AbortProgram;
    // Ends the application's event loop once the window has closed.
    std::function<void()> TerminateApplication;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateComponents();
    void WireEvents();
    void Guard(const std::function<void()> &handler);
    void ShowFailure(const QString &message);
    void TakeBackActivation();
    void SwapRunButtons(TButton *hide, TButton *show);
    void RunStartUp();

    void IndicatorColourChanged(TIndicatorColour colour) override;
    void HistoryAppended(const std::string &line) override;
    void HistoryCleared() override;

    TGridFocusEntry *gridEntry_ = nullptr;
    bool shown_ = false;
    bool activated_ = false;
    bool startedUp_ = false;
    bool terminated_ = false;
    // A failing tick is shown once per Start, not once a second behind its own box.
    bool tickFailureShown_ = false;
};

} // namespace programmateur
