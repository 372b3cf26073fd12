#pragma once

#include "control/history.h"
#include "control/program.h"
#include "time/ttimer.h"
#include "ui/error_box.h"

#include <QWidget>

#include <functional>

class QActionGroup;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QShortcut;

namespace programmateur {

class TGridFocusEntry;
class THistoryView;
class TShape;
class TStringGrid;

// The main window: it lays out the controls, shows the program's model (the table in the grid, the run
// state in the Start and Stop buttons, the relay state in the indicator square, the history, the clock)
// and routes each window event to the run control. It shows the setup dialog and the error boxes the run
// control asks for.
//
// The manual override is chosen from the square's context menu, which also opens with Ctrl+M anywhere in
// the window (at the square, the current mode checked); the layout and the tab order stay as they are.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(TProgram &program, QWidget *parent = nullptr);

    TProgram &Program;

    QGroupBox *GroupBox1;
    TStringGrid *Sg1;
    QPushButton *BtRazGrid;
    QPushButton *BtSave;
    QGroupBox *GroupBox3;
    QPushButton *BtStart;
    QPushButton *BtStop;
    QGroupBox *GroupBox4;
    THistoryView *M1;
    QPushButton *RazMemo;
    QGroupBox *GroupBox5;
    TShape *Sh1;
    QLineEdit *Edit1;
    TTimer T2;
    // The history that M1 shows.
    THistory History;
    // The modes, on the square.
    QMenu *ModeMenu;
    QShortcut *ModeShortcut;

    // True once the start-up sequence and the grid's first entry have run (or failed).
    bool StartedUp() const { return startedUp_; }
    // The start-up sequence runs at the window's first activation, or this long after the window is
    // first shown when the window system has not activated it by then: long enough for a window manager
    // slowed down by a busy machine, so that the setup dialog opens over a window already in its place.
    static constexpr int StartUpWithoutActivationMs = 3000;

    void FormActivate();
    void FormClose();
    void Sg1Enter();
    void BtRazGridClick();
    void BtSaveClick();
    void BtStartClick();
    void BtStopClick();
    void RazMemoClick();
    void T2Timer();
    // Opens the mode menu at the square.
    void ShowModeMenu();

    // The modal setup dialog over settings: true for "OK", which leaves the chosen settings in settings.
    bool SetupDialog(TSerialSettings &settings);
    // The modal error box for a failure's message.
    TErrorBoxChoice ErrorBox(const QString &message);

signals:
    // The window has closed and its close sequence has run: the application may end.
    void Closed();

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
    void ReportFailure(const QString &message);
    void BeginStartUp();
    void RunStartUp();

    void RelayStateChanged(TRelayState state);
    void CreateModeMenu();
    void CheckCurrentMode();

    QActionGroup *modeActions_ = nullptr;
    TGridFocusEntry *gridEntry_ = nullptr;
    bool shown_ = false;
    bool startUpBegun_ = false;
    bool startedUp_ = false;
    bool closed_ = false;
};

} // namespace programmateur
