#pragma once

#include "control/program_model.h"
#include "control/reporter.h"
#include "ui/clock_timer.h"
#include "ui/error_box.h"
#include "ui/history_model.h"

#include <QWidget>

#include <array>
#include <functional>

class QActionGroup;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QShortcut;

namespace programmateur {

class GridFocusEntry;
class HistoryView;
class RelayIndicator;
class ScheduleGrid;

// The main window: it lays out the controls, shows the program's model (the table in the grid, the run
// state in the "Start" and "Stop" buttons, the relay state in the indicator square, the history, the clock)
// and routes each window event to the run control. It shows the setup dialog and the error boxes the run
// control asks for. On the main thread; every handler runs through the run control's guard(), and "Abort"
// in an error box ends the process at once.
//
// Every relay of the board: the relay chooser, in the caption row of "Recettes" and after "Save" in the
// tab order, says which relay's table the grid shows ("Relais 1" to "Relais 8", a relay that is not
// driven marked "(non utilisé)"); choosing one that is not driven asks whether to drive it from now on
// (its file is written at the next Save). Each driven relay other than relay 1 has a smaller square of
// its own, labelled with its number, on a row under relay 1's square, with its own mode menu; Ctrl+M
// opens the menu of the relay shown.
//
// The manual override is chosen from the square's context menu, which also opens with Ctrl+M anywhere in
// the window (at the square, the current mode checked); the layout and the tab order stay as they are.
//
// Under the grid, "Ajouter une ligne" appends a row to the table, and "Vacances…" opens the holiday
// dialog over the periods of the holiday file in the working directory, which OK rewrites when they
// changed; both come after "Save" in the tab order.
class MainWindow : public QWidget, public Reporter {
    Q_OBJECT

public:
    explicit MainWindow(ProgramModel &program, QWidget *parent = nullptr);
    ~MainWindow() override;

    QGroupBox *scheduleBox() const { return scheduleBox_; }
    ScheduleGrid *scheduleGrid() const { return scheduleGrid_; }
    QPushButton *clearTableButton() const { return clearTableButton_; }
    QPushButton *saveButton() const { return saveButton_; }
    QPushButton *addRowButton() const { return addRowButton_; }
    QPushButton *holidaysButton() const { return holidaysButton_; }
    QGroupBox *runBox() const { return runBox_; }
    QPushButton *startButton() const { return startButton_; }
    QPushButton *stopButton() const { return stopButton_; }
    QGroupBox *historyBox() const { return historyBox_; }
    HistoryView *historyView() const { return historyView_; }
    QPushButton *clearHistoryButton() const { return clearHistoryButton_; }
    QGroupBox *relayBox() const { return relayBox_; }
    RelayIndicator *relayIndicator() const { return relayIndicator_; }
    QLineEdit *clockField() const { return clockField_; }
    QMenu *modeMenu() const { return modeMenu(1); }
    QComboBox *relayChooser() const { return relayChooser_; }
    // A relay's square and mode menu (1 to MaxRelays); those of a relay not driven are hidden.
    RelayIndicator *relayIndicator(int relay) const { return relayControls(relay).indicator; }
    QMenu *modeMenu(int relay) const { return relayControls(relay).menu; }
    // The relay whose table the grid shows.
    int shownRelay() const { return shownRelay_; }
    // The history that the history view shows.
    HistoryModel &history() { return history_; }

    // True once the start-up sequence and the grid's first entry have run (or failed).
    bool startedUp() const { return startedUp_; }
    // The start-up sequence runs at the window's first activation, or this long after the window is
    // first shown when the window system has not activated it by then: long enough for a window manager
    // slowed down by a busy machine, so that the setup dialog opens over a window already in its place.
    static constexpr int StartUpWithoutActivationMs = 3000;

    void runStartUpSequence();
    void runCloseSequence();
    void gridEntered();
    void clearTable();
    void addRow();
    // The holiday dialog over the periods of the holiday file; OK writes the file when they changed.
    void editHolidays();
    void save();
    void start();
    void stop();
    void clearHistory();
    void updateClock();
    // Opens the mode menu of the relay shown at its square.
    void showModeMenu();
    // Shows relay's table in the grid; a relay that is not driven is driven from now on, once the person
    // agrees. Returns whether the relay is shown.
    bool chooseRelay(int relay);

    // The modal setup dialog over settings: true for "OK", which leaves the chosen settings in settings.
    bool setupDialog(SerialSettings &settings);
    // The modal error box for a failure's message.
    ErrorBoxChoice errorBox(const QString &message, const QString &detail = {});

    // The model's failures: each as a line of the log, and in the error box too but, with --port, for
    // those of the program's own running.
    void report(const Failure &failure) override;
    // The setup dialog.
    bool askSerialSettings(SerialSettings &settings) override;
    // A question box: replace a schedule file that was not loaded?
    bool askToReplaceUnloadedFile(const QString &path) override;

    // Closes the window for the program (a close signal, the end of the session), without the question
    // that a person who closes it gets about work not saved.
    void closeForProgram();

signals:
    // The window has closed and its close sequence has run: the application may end.
    void closed();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createComponents();
    void wireEvents();
    void guard(const std::function<void()> &handler);
    void takeBackActivation();
    void showRunButtons(RunState state);
    void beginStartUp();
    void runStartUp();

    // What the window shows of one relay: its square and the menu of its modes.
    struct RelayControls {
        RelayIndicator *indicator = nullptr;
        QMenu *menu = nullptr;
        QActionGroup *actions = nullptr;
    };
    const RelayControls &relayControls(int relay) const {
        return relayControls_.at(static_cast<std::size_t>(relay - 1));
    }

    void relayStateChanged(int relay, RelayState state);
    void followLocaleItems();
    // In an edit (--edit) the title says that nothing is sent.
    void showEditOnly();
    void createModeMenu(int relay);
    void createRelayChooser();
    void checkCurrentMode(int relay);
    // The chooser's texts and the squares follow the driven relays; the grid goes back to relay 1 when the
    // relay shown is no longer driven.
    void followDrivenRelays();
    void showRelay(int relay);
    // A question box: drive relay from now on?
    bool askToUseRelay(int relay);
    // When a person closes the window with typed work not saved: Save, Discard or Cancel. False to keep
    // the window open.
    bool askToKeepTypedWork();

    ProgramModel &program_;
    QGroupBox *scheduleBox_ = nullptr;
    ScheduleGrid *scheduleGrid_ = nullptr;
    QPushButton *clearTableButton_ = nullptr;
    QPushButton *saveButton_ = nullptr;
    QPushButton *addRowButton_ = nullptr;
    QPushButton *holidaysButton_ = nullptr;
    QGroupBox *runBox_ = nullptr;
    QPushButton *startButton_ = nullptr;
    QPushButton *stopButton_ = nullptr;
    QGroupBox *historyBox_ = nullptr;
    HistoryView *historyView_ = nullptr;
    QPushButton *clearHistoryButton_ = nullptr;
    QGroupBox *relayBox_ = nullptr;
    RelayIndicator *relayIndicator_ = nullptr;
    QLineEdit *clockField_ = nullptr;
    ClockTimer clockTimer_;
    HistoryModel history_;
    // Each relay's square and modes, relay k's at k - 1; relay 1's square is relayIndicator_.
    std::array<RelayControls, MaxRelays> relayControls_;
    QShortcut *modeShortcut_ = nullptr;
    QComboBox *relayChooser_ = nullptr;
    int shownRelay_ = 1;

    GridFocusEntry *gridEntry_ = nullptr;
    bool shown_ = false;
    bool startUpBegun_ = false;
    bool startedUp_ = false;
    bool closed_ = false;
    bool boardBoxOpen_ = false;
    bool closingForProgram_ = false;
};

} // namespace programmateur
