#pragma once

#include "control/person.h"
#include "control/program.h"
#include "time/ttimer.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace programmateur {

class TButton;
class TGridFocusEntry;
class TShape;
class TStringGrid;

// The main window: it lays out the controls, shows the program's model (the table in the grid, the run
// state in the Start and Stop buttons, the indicator, the history, the clock) and routes each window
// event to the run control. It is the person the run control asks: the setup dialog and the error box.
class TForm1 : public QWidget, public TPerson, private TScheduler::Listener {
public:
    explicit TForm1(TProgram &program, QWidget *parent = nullptr);
    ~TForm1() override;

    TProgram &Program;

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
    TTimer T2;

    // True once the start-up sequence and the grid's first entry have run (or failed).
    bool StartedUp() const { return startedUp_; }

    void FormActivate();
    void FormClose();
    void Sg1Enter();
    void BtRazGridClick();
    void BtSaveClick();
    void BtStartClick();
    void BtStopClick();
    void RazMemoClick();
    void T2Timer();

    bool SetupDialog(TSerialSettings &settings) override;
    TErrorBoxChoice ErrorBox(const QString &message) override;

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
    void TakeBackActivation();
    void ShowRunButtons(TRunState state);
    void RunStartUp();

    void IndicatorColourChanged(TIndicatorColour colour) override;
    void HistoryAppended(const std::string &line) override;
    void HistoryCleared() override;
    void ShowSwitchings();

    // The indicator and the history follow the scheduler SwitchingDisplayDelayMs late, so that a
    // switching's frame has left before the window paints: painting at once would hold the core that
    // hands the frame on to the device. A history cleared meanwhile drops the pending lines.
    static constexpr int SwitchingDisplayDelayMs = 2;
    QTimer *switchingDisplay_ = nullptr;
    std::optional<TIndicatorColour> pendingColour_;
    QStringList pendingLines_;

    TGridFocusEntry *gridEntry_ = nullptr;
    bool shown_ = false;
    bool activated_ = false;
    bool startedUp_ = false;
    bool closed_ = false;
};

} // namespace programmateur
