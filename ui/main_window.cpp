#include "ui/main_window.h"

#include "ui/accessible_name.h"

#include "schedule/holidays.h"
#include "schedule/schedule_file.h"
#include "system/log.h"
#include "time/locale_items.h"
#include "ui/error_box.h"
#include "ui/grid_focus_entry.h"
#include "ui/history_view.h"
#include "ui/holiday_dialog.h"
#include "ui/program_icon.h"
#include "ui/relay_indicator.h"
#include "ui/schedule_grid.h"
#include "ui/serial_setup_dialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace programmateur {

namespace {

// Children of a group box are placed from the top-left of the area inside its frame, below its caption.
constexpr QPoint GroupBoxClientOrigin{2, 18};

void place(QWidget *widget, int left, int top, int width, int height) {
    const QPoint origin = qobject_cast<QGroupBox *>(widget->parentWidget()) ? GroupBoxClientOrigin : QPoint();
    widget->setGeometry(QRect(origin + QPoint(left, top), QSize(width, height)));
}

void setBackground(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Draws a group box's frame as a plain line, so that the whole box shows its own colour; the default
// style shades the area inside the frame.
class PlainGroupBoxFrame : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setPen(option->palette.color(QPalette::Mid));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

QGroupBox *newGroupBox(const QString &title, QWidget *parent, QStyle *style) {
    auto *box = new QGroupBox(title, parent);
    box->setStyle(style);
    setBackground(box, QColor(217, 255, 255));
    return box;
}

// The font of the grid and the history.
QFont cellFont() {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(15);
    font.setFixedPitch(false);
    return font;
}

// The indicator square's fill for each relay state: white before the first switching, lime for on, red
// for off.
QColor indicatorColour(RelayState state) {
    switch (state) {
    case RelayState::On:
        return QColor(0, 255, 0);
    case RelayState::Off:
        return QColor(255, 0, 0);
    case RelayState::None:
        break;
    }
    return QColor(255, 255, 255);
}

// The modes as the menu shows them, in the words of their lines in the history.
constexpr std::pair<OverrideMode, const char *> ModeMenuTexts[] = {
    {OverrideMode::Auto, "&Auto (the table)"},       {OverrideMode::OnUntilNext, "O&N until next"},
    {OverrideMode::OffUntilNext, "O&FF until next"}, {OverrideMode::On, "ON &permanent"},
    {OverrideMode::Off, "OFF p&ermanent"},
};

QString relayName(int relay) {
    return QStringLiteral("Relais %1").arg(relay);
}

// What a relay's square says of itself; where several relays are driven, it names the relay, and Ctrl+M
// opens the menu of the relay shown.
QString indicatorTip(int relay, bool several) {
    const QString state =
        QStringLiteral("The last command sent to the relay: lime ON, red OFF, white none yet.");
    if (!several)
        return state + QStringLiteral("\nRight click or Ctrl+M: switch by hand.");
    return relayName(relay) + u'\n' + state +
           QStringLiteral("\nRight click, or Ctrl+M while its table is shown: switch by hand.");
}

// One answer of a question box: its button's text, role and object name.
struct Answer {
    QString text;
    QMessageBox::ButtonRole role;
    QString name;
};

// A modal question of two answers over parent, its text shown as it stands; true for the first answer.
// Escape gives the second; Return the first where firstByDefault, else the second.
bool askQuestion(QWidget *parent, QMessageBox::Icon icon, const QString &name, const QString &text,
                 const Answer &first, const Answer &second, bool firstByDefault) {
    QMessageBox box(icon, QStringLiteral("Programmateur"), text, QMessageBox::NoButton, parent);
    box.setObjectName(name);
    box.setTextFormat(Qt::PlainText);
    QPushButton *yes = box.addButton(first.text, first.role);
    QPushButton *no = box.addButton(second.text, second.role);
    yes->setObjectName(first.name);
    no->setObjectName(second.name);
    box.setDefaultButton(firstByDefault ? yes : no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace

MainWindow::MainWindow(ProgramModel &program, QWidget *parent) : QWidget(parent), program_(program) {
    createComponents();
    createRelayChooser();
    wireEvents();
    program_.runControl().setReporter(this);
}

MainWindow::~MainWindow() {
    program_.runControl().setReporter(nullptr);
}

void MainWindow::createComponents() {
    setWindowTitle(QStringLiteral("Programmateur journalier"));
    setWindowIcon(programIcon());
    resize(450, 489);
    move(268, 145);
    setBackground(this, QColor(150, 207, 250));
    auto *groupBoxStyle = new PlainGroupBoxFrame;
    groupBoxStyle->setParent(this);

    scheduleBox_ = newGroupBox(QStringLiteral("Recettes"), this, groupBoxStyle);
    place(scheduleBox_, 8, 8, 241, 384);
    scheduleGrid_ = new ScheduleGrid(program_.table(), scheduleBox_);
    place(scheduleGrid_, 8, 8, 224, 272);
    scheduleGrid_->setFont(cellFont());
    scheduleGrid_->horizontalHeader()->setFont(cellFont());
    scheduleGrid_->setLocaleItems(program_.schedule().localeItems());
    clearTableButton_ = new QPushButton(QStringLiteral("Raz"), scheduleBox_);
    place(clearTableButton_, 136, 328, 75, 25);
    saveButton_ = new QPushButton(QStringLiteral("Save"), scheduleBox_);
    place(saveButton_, 24, 328, 75, 25);
    addRowButton_ = new QPushButton(QStringLiteral("Ajouter une ligne"), scheduleBox_);
    place(addRowButton_, 8, 288, 122, 25);
    holidaysButton_ = new QPushButton(QStringLiteral("Vacances\u2026"), scheduleBox_);
    place(holidaysButton_, 136, 288, 88, 25);

    runBox_ = newGroupBox(QStringLiteral("On / Off"), this, groupBoxStyle);
    place(runBox_, 8, 400, 242, 81);
    startButton_ = new QPushButton(QStringLiteral("Start"), runBox_);
    place(startButton_, 24, 14, 75, 25);
    stopButton_ = new QPushButton(QStringLiteral("Stop"), runBox_);
    place(stopButton_, 136, 16, 75, 25);

    historyBox_ = newGroupBox(QStringLiteral("Historique"), this, groupBoxStyle);
    place(historyBox_, 256, 8, 185, 384);
    historyView_ = new HistoryView(historyBox_);
    place(historyView_, 8, 16, 160, 296);
    historyView_->setFont(cellFont());
    historyView_->setModel(&history_);
    clearHistoryButton_ = new QPushButton(QStringLiteral("Raz"), historyBox_);
    place(clearHistoryButton_, 48, 328, 75, 25);

    relayBox_ = newGroupBox(QString(), this, groupBoxStyle);
    place(relayBox_, 256, 400, 185, 82);
    relayIndicator_ = new RelayIndicator(relayBox_);
    place(relayIndicator_, 24, 17, 24, 24);
    relayIndicator_->setColor(indicatorColour(program_.scheduler().relayState()));
    clockField_ = new QLineEdit(relayBox_);
    place(clockField_, 72, 16, 80, 23);
    clockField_->setReadOnly(true);
    clockField_->setFocusPolicy(Qt::ClickFocus);
    // Filled with the group box's colour, the field is opaque: its redraw every second then leaves the
    // group box behind it alone.
    clockField_->setBackgroundRole(QPalette::Window);
    clockField_->setAutoFillBackground(true);

    createModeMenu(1);

    clearTableButton_->setToolTip(QStringLiteral("Empty the table: every time goes, the header row stays"));
    addRowButton_->setToolTip(QStringLiteral("Ajoute une ligne vide \u00e0 la fin du tableau (Ctrl++)"));
    holidaysButton_->setToolTip(
        QStringLiteral("Les p\u00e9riodes de vacances de %1").arg(QString::fromUtf8(HolidayFileName)));
    clearHistoryButton_->setToolTip(QStringLiteral("Empty the history"));

    QWidget::setTabOrder(scheduleGrid_, clearTableButton_);
    QWidget::setTabOrder(clearTableButton_, saveButton_);
    QWidget::setTabOrder(saveButton_, addRowButton_);
    QWidget::setTabOrder(addRowButton_, holidaysButton_);
    QWidget::setTabOrder(holidaysButton_, startButton_);
    QWidget::setTabOrder(startButton_, stopButton_);
    QWidget::setTabOrder(stopButton_, historyView_);
    QWidget::setTabOrder(historyView_, clearHistoryButton_);
    scheduleGrid_->setFocus();
}

void MainWindow::createModeMenu(int relay) {
    RelayControls &controls = relayControls_.at(static_cast<std::size_t>(relay - 1));
    if (relay == 1) {
        controls.indicator = relayIndicator_;
        modeShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
    }
    setAccessibleNameOf(controls.indicator, relayName(relay));
    controls.menu = new QMenu(this);
    controls.menu->setObjectName(relay == 1 ? QStringLiteral("ModeMenu")
                                            : QStringLiteral("ModeMenu%1").arg(relay));
    controls.actions = new QActionGroup(controls.menu);
    controls.actions->setExclusive(true);
    for (const auto &[mode, text] : ModeMenuTexts) {
        QAction *action = controls.menu->addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setData(static_cast<int>(mode));
        controls.actions->addAction(action);
    }
    // The square takes no focus: the menu opens on a right click, or with the shortcut from anywhere in
    // the window, so that the tab order and the grid's entries stay as they are.
    controls.indicator->setContextMenuPolicy(Qt::CustomContextMenu);
}

void MainWindow::createRelayChooser() {
    // In the caption row of "Recettes", right of its title: the layout below stays as it is.
    relayChooser_ = new QComboBox(scheduleBox_);
    relayChooser_->setObjectName(QStringLiteral("RelayChooser"));
    relayChooser_->setGeometry(98, 1, 136, 23);
    setAccessibleNameOf(relayChooser_, QStringLiteral("Relais affich\u00e9"));
    relayChooser_->setToolTip(
        QStringLiteral("Le relais dont le tableau est affich\u00e9.\nUn relais non utilis\u00e9 "
                       "ne re\u00e7oit aucune commande : le choisir propose de l'utiliser."));
    for (int relay = 1; relay <= MaxRelays; ++relay)
        relayChooser_->addItem(relayName(relay), relay);
    relayChooser_->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    // A person chooses once the start-up has loaded the tables.
    relayChooser_->setEnabled(false);
    // After the table's buttons: the grid keeps its place between the history's "Raz" and the table's.
    QWidget::setTabOrder(saveButton_, relayChooser_);

    // The squares of relays 2 and up, in a row under relay 1's, each shown while its relay is driven.
    for (int relay = 2; relay <= MaxRelays; ++relay) {
        auto *indicator = new RelayIndicator(relayBox_);
        place(indicator, 24 + (relay - 2) * 22, 44, 16, 16);
        indicator->setLabel(QString::number(relay));
        QFont small = indicator->font();
        small.setPixelSize(11);
        indicator->setFont(small);
        indicator->setColor(indicatorColour(program_.scheduler().relayState(relay)));
        indicator->setToolTip(indicatorTip(relay, true));
        indicator->setVisible(false);
        relayControls_.at(static_cast<std::size_t>(relay - 1)).indicator = indicator;
        createModeMenu(relay);
    }
    followDrivenRelays();
}

// Every handler runs through the run control's guard; the model's signals are connected with the window
// as their context, so that they end with it: the model outlives the window.
void MainWindow::wireEvents() {
    const std::pair<QPushButton *, void (MainWindow::*)()> buttons[] = {
        {clearTableButton_, &MainWindow::clearTable},
        {saveButton_, &MainWindow::save},
        {addRowButton_, &MainWindow::addRow},
        {holidaysButton_, &MainWindow::editHolidays},
        {startButton_, &MainWindow::start},
        {stopButton_, &MainWindow::stop},
        {clearHistoryButton_, &MainWindow::clearHistory},
    };
    for (const auto &[button, handler] : buttons)
        connect(button, &QPushButton::clicked, this,
                [this, handler = handler] { guard([&] { (this->*handler)(); }); });

    gridEntry_ = new GridFocusEntry(scheduleGrid_);
    connect(gridEntry_, &GridFocusEntry::entered, this, [this] { guard([this] { gridEntered(); }); });
    connect(&clockTimer_, &ClockTimer::timeout, this, [this] {
        if (!closed_)
            guard([this] { updateClock(); });
    });
    // The model also takes new locale items from a notice of its own that the window does not hear of:
    // the grid's marks follow the schedule's items each second as well as at a locale-change event.
    connect(&clockTimer_, &ClockTimer::timeout, this, &MainWindow::followLocaleItems);

    for (int relay = 1; relay <= MaxRelays; ++relay) {
        const RelayControls &controls = relayControls(relay);
        connect(controls.indicator, &QWidget::customContextMenuRequested, this,
                [controls](const QPoint &at) { controls.menu->popup(controls.indicator->mapToGlobal(at)); });
        connect(controls.menu, &QMenu::aboutToShow, this, [this, relay] { checkCurrentMode(relay); });
        // Once the menu has closed, as after a modal window.
        connect(controls.menu, &QMenu::aboutToHide, this, &MainWindow::takeBackActivation,
                Qt::QueuedConnection);
        connect(controls.actions, &QActionGroup::triggered, this, [this, relay](QAction *action) {
            const auto mode = static_cast<OverrideMode>(action->data().toInt());
            guard([this, mode, relay] { program_.runControl().setMode(mode, relay); });
            checkCurrentMode(relay);
        });
    }
    connect(modeShortcut_, &QShortcut::activated, this, &MainWindow::showModeMenu);
    connect(relayChooser_, &QComboBox::activated, this, [this](int index) {
        guard([this, index] { chooseRelay(relayChooser_->itemData(index).toInt()); });
    });
    connect(&program_.schedule(), &ScheduleQuery::changed, this, &MainWindow::followDrivenRelays);

    // From the switching thread, after the fact: the window shows what was sent.
    connect(&program_.scheduler(), &Scheduler::relayStateChanged, this, &MainWindow::relayStateChanged);
    connect(&program_.scheduler(), &Scheduler::modeChanged, this,
            [this](int relay) { checkCurrentMode(relay); });
    connect(&program_.scheduler(), &Scheduler::historyAppended, &history_, &HistoryModel::append);
    connect(&program_.runControl(), &RunControl::runStateChanged, this, &MainWindow::showRunButtons);
}

void MainWindow::guard(const std::function<void()> &handler) {
    program_.runControl().guard(handler);
}

bool MainWindow::setupDialog(SerialSettings &settings) {
    const bool ok = execSerialSetupDialog(settings, this);
    takeBackActivation();
    return ok;
}

ErrorBoxChoice MainWindow::errorBox(const QString &message, const QString &detail) {
    const ErrorBoxChoice choice = showErrorBox(this, message, detail);
    takeBackActivation();
    return choice;
}

void MainWindow::report(const Failure &failure) {
    // Started with a port, the program runs without a person: what its own running meets goes to the
    // log, and only a person's action is answered with a box.
    writeLogLine(failure.priority, failure.line());
    if (failure.origin == FailureOrigin::Running && program_.runControl().options().port)
        return;
    // A board lost again, or not reading, while the box of its last failure is open gets no second box.
    const bool boardFailure =
        failure.kind == FailureKind::BoardLost || failure.kind == FailureKind::BoardStalled;
    if (boardFailure && boardBoxOpen_)
        return;
    boardBoxOpen_ = boardBoxOpen_ || boardFailure;
    const ErrorBoxChoice choice = errorBox(failure.message, failure.detail());
    if (boardFailure)
        boardBoxOpen_ = false;
    if (choice == ErrorBoxChoice::Abort)
        program_.runControl().abort();
}

bool MainWindow::askSerialSettings(SerialSettings &settings) {
    return setupDialog(settings);
}

bool MainWindow::askToReplaceUnloadedFile(const QString &path) {
    const bool replace = askQuestion(
        this, QMessageBox::Warning, QStringLiteral("ReplaceQuestion"),
        QStringLiteral("%1 was not loaded: its rows are not the table shown, and saving would "
                       "replace them with it, so that they are lost.\n\nReplace %1?")
            .arg(path),
        {QStringLiteral("Replace"), QMessageBox::DestructiveRole, QStringLiteral("ReplaceButton")},
        {QStringLiteral("Keep the file"), QMessageBox::RejectRole, QStringLiteral("KeepButton")}, false);
    takeBackActivation();
    return replace;
}

void MainWindow::closeForProgram() {
    closingForProgram_ = true;
    close();
}

bool MainWindow::askToKeepTypedWork() {
    // Only a person who closes the window is asked: not the end of the session, a signal, nor a program
    // that runs without a person.
    RunControl &control = program_.runControl();
    if (closingForProgram_ || qApp->isSavingSession() || control.options().port || !startedUp_ ||
        !control.tableEdited())
        return true;
    // With several relays, the files of them all: the changes may be in any of their tables.
    QStringList files;
    for (const int relay : program_.schedule().relays())
        files << QString::fromStdString(scheduleFileName(relay));
    const QString text =
        files.size() == 1
            ? QStringLiteral("The table has changes that are not saved in %1.\n\nSave them before closing?")
            : QStringLiteral(
                  "The tables have changes that are not saved in %1.\n\nSave them before closing?");
    QMessageBox box(QMessageBox::Question, QStringLiteral("Programmateur"), text.arg(files.join(", ")),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("CloseQuestion"));
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Save)->setObjectName(QStringLiteral("SaveButton"));
    box.button(QMessageBox::Discard)->setObjectName(QStringLiteral("DiscardButton"));
    box.button(QMessageBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    takeBackActivation();
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Save) {
        guard([this] { save(); });
        // A save that failed, or a file kept, leaves the window open with the work in it.
        return !control.tableEdited();
    }
    return true;
}

void MainWindow::takeBackActivation() {
    // A window manager hands the activation back when a modal window closes; without one, the window
    // takes it back itself.
    if (isVisible() && !isActiveWindow())
        activateWindow();
}

bool MainWindow::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        beginStartUp();
        break;
    case QEvent::LocaleChange:
        program_.schedule().setLocaleItems(readSystemLocaleItems());
        followLocaleItems();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MainWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        showEditOnly();
        // Without a window manager nothing else would activate the window and start the program.
        activateWindow();
        raise();
        // A window manager may also leave the window inactive, or lose the request to show it (one that
        // is itself starting as the program starts): the relay does not wait for the window, and a window
        // still not on the screen asks once more.
        QTimer::singleShot(StartUpWithoutActivationMs, this, [this] {
            if (!startUpBegun_ && windowHandle() && !windowHandle()->isExposed() && !isMinimized()) {
                hide();
                show();
            }
            beginStartUp();
        });
    }
}

void MainWindow::beginStartUp() {
    if (startUpBegun_ || closed_)
        return;
    startUpBegun_ = true;
    // Runs once the activation is complete and the grid holds the focus.
    QMetaObject::invokeMethod(
        this, [this] { runStartUp(); }, Qt::QueuedConnection);
}

void MainWindow::runStartUp() {
    guard([this] { runStartUpSequence(); });
    // Without a person, the cells that never act are said once in the log, as the grid marks them, table
    // by table.
    if (program_.runControl().options().port) {
        for (const int relay : program_.schedule().relays()) {
            const QString cells = neverActingCellsLine(
                program_.schedule().facts(relay),
                QDir::current().absoluteFilePath(QString::fromStdString(scheduleFileName(relay))));
            if (!cells.isEmpty())
                writeLogLine(LogPriority::Warning, cells);
        }
    }
    gridEntry_->setReady();
    startedUp_ = true;
    relayChooser_->setEnabled(true);
    guard([this] { program_.runControl().afterStartUp(); });
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (!closed_ && !askToKeepTypedWork()) {
        event->ignore();
        return;
    }
    guard([this] { runCloseSequence(); });
    event->accept();
    closed_ = true;
    emit closed();
}

void MainWindow::runStartUpSequence() {
    program_.runControl().startUp();
}

void MainWindow::runCloseSequence() {
    program_.runControl().close();
}

void MainWindow::gridEntered() {
    program_.runControl().gridEntered();
}

void MainWindow::clearTable() {
    program_.table(shownRelay_).clearTable();
}

void MainWindow::addRow() {
    scheduleGrid_->appendRow();
}

void MainWindow::editHolidays() {
    const QString path = QString::fromUtf8(HolidayFileName);
    const auto warn = [this](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Programmateur"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        takeBackActivation();
    };
    HolidayFile read;
    try {
        if (std::optional<HolidayFile> loaded = loadHolidayFile())
            read = std::move(*loaded);
    } catch (const FileOpenError &failure) {
        warn(
            QStringLiteral("Impossible de lire %1 : %2").arg(path, QString::fromStdString(failure.reason())));
        return;
    }
    HolidayDialog dialog(read.periods, this);
    if (!read.errors.empty()) {
        QStringList lines{
            QStringLiteral("Lignes illisibles de %1, perdues si la liste est enregistr\u00e9e :").arg(path)};
        for (const HolidayLineError &error : read.errors)
            lines
                << QStringLiteral("ligne %1 : %2").arg(error.line).arg(QString::fromStdString(error.reason));
        dialog.setNote(lines.join(u'\n'));
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    takeBackActivation();
    const std::vector<HolidayPeriod> periods = dialog.periods();
    if (!accepted || periods == read.periods)
        return;
    try {
        program_.runControl().saveHolidays(periods);
    } catch (const Error &failure) {
        warn(QStringLiteral("Impossible d\u2019enregistrer %1 : %2")
                 .arg(path, QString::fromStdString(failure.reason())));
    }
}

void MainWindow::save() {
    program_.runControl().save();
}

void MainWindow::start() {
    program_.runControl().start();
}

void MainWindow::stop() {
    program_.runControl().stop();
}

void MainWindow::clearHistory() {
    history_.clear();
}

void MainWindow::updateClock() {
    clockField_->setText(QStringLiteral("   ") + QString::fromStdString(program_.scheduler().timeTextNow()));
}

void MainWindow::showModeMenu() {
    const RelayControls &controls =
        relayControls(program_.schedule().isDriven(shownRelay_) ? shownRelay_ : 1);
    controls.menu->popup(controls.indicator->mapToGlobal(controls.indicator->rect().center()));
}

bool MainWindow::chooseRelay(int relay) {
    if (relay != shownRelay_ && !program_.schedule().isDriven(relay)) {
        if (!askToUseRelay(relay)) {
            relayChooser_->setCurrentIndex(shownRelay_ - 1);
            return false;
        }
        program_.runControl().addRelay(relay);
    }
    showRelay(relay);
    return true;
}

void MainWindow::showRelay(int relay) {
    if (relay != shownRelay_) {
        shownRelay_ = relay;
        scheduleGrid_->setTable(program_.table(relay));
    }
    relayChooser_->setCurrentIndex(relay - 1);
}

bool MainWindow::askToUseRelay(int relay) {
    const bool use = askQuestion(
        this, QMessageBox::Question, QStringLiteral("UseRelayQuestion"),
        QStringLiteral("%1 n'est pas utilis\u00e9 : aucune commande ne lui est envoy\u00e9e.\n\n"
                       "L'utiliser \u00e0 partir de maintenant ? Son tableau sera enregistr\u00e9 dans %2 au "
                       "prochain Save.")
            .arg(relayName(relay), QString::fromStdString(scheduleFileName(relay))),
        {QStringLiteral("Utiliser"), QMessageBox::AcceptRole, QStringLiteral("UseButton")},
        {QStringLiteral("Annuler"), QMessageBox::RejectRole, QStringLiteral("CancelButton")}, true);
    takeBackActivation();
    return use;
}

void MainWindow::followDrivenRelays() {
    const Schedule &schedule = program_.schedule();
    const bool several = schedule.relays().size() > 1;
    for (int relay = 1; relay <= MaxRelays; ++relay) {
        const bool driven = schedule.isDriven(relay);
        const QString text =
            driven ? relayName(relay) : QStringLiteral("%1 (non utilis\u00e9)").arg(relayName(relay));
        if (relayChooser_->itemText(relay - 1) != text)
            relayChooser_->setItemText(relay - 1, text);
        RelayIndicator *indicator = relayControls(relay).indicator;
        if (relay > 1 && indicator->isVisibleTo(relayBox_) != driven)
            indicator->setVisible(driven);
    }
    // Relay 1's square names its relay once it is one of several.
    const QString tip = indicatorTip(1, several);
    if (relayIndicator_->toolTip() != tip)
        relayIndicator_->setToolTip(tip);
    if (!schedule.isDriven(shownRelay_))
        showRelay(1);
}

void MainWindow::checkCurrentMode(int relay) {
    const OverrideMode current = program_.runControl().mode(relay);
    // The mode can change only between the end of the start-up and the close, and not in an edit.
    const bool enabled = program_.runControl().modeChoosable() && !closed_;
    for (QAction *action : relayControls(relay).actions->actions()) {
        action->setChecked(static_cast<OverrideMode>(action->data().toInt()) == current);
        action->setEnabled(enabled);
    }
}

void MainWindow::showRunButtons(RunState state) {
    QPushButton *hide = state == RunState::Running ? startButton_ : stopButton_;
    QPushButton *show = state == RunState::Running ? stopButton_ : startButton_;
    // The focus leaves a hidden button by itself; that move is no entry into the grid, and it lands on
    // the button that takes the hidden one's place.
    GridFocusEntry::Suppress noEntry(*gridEntry_);
    const bool hadFocus = hide->hasFocus();
    hide->setVisible(false);
    show->setVisible(true);
    if (hadFocus)
        show->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showEditOnly() {
    if (program_.runControl().options().edit)
        setWindowTitle(QStringLiteral("Programmateur journalier (edit only, nothing is sent)"));
}

void MainWindow::followLocaleItems() {
    scheduleGrid_->setLocaleItems(program_.schedule().localeItems());
}

void MainWindow::relayStateChanged(int relay, RelayState state) {
    relayControls(relay).indicator->setColor(indicatorColour(state));
}

} // namespace programmateur
