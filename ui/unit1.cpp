#include "ui/unit1.h"

#include "time/locale_items.h"
#include "ui/com_setup_frm.h"
#include "ui/error_box.h"
#include "ui/grid_focus_entry.h"
#include "ui/history_view.h"
#include "ui/tshape.h"
#include "ui/tstring_grid.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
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

void Place(QWidget *widget, int left, int top, int width, int height) {
    const QPoint origin = qobject_cast<QGroupBox *>(widget->parentWidget()) ? GroupBoxClientOrigin : QPoint();
    widget->setGeometry(QRect(origin + QPoint(left, top), QSize(width, height)));
}

void SetBackground(QWidget *widget, const QColor &color) {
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

QGroupBox *NewGroupBox(const QString &title, QWidget *parent, QStyle *style) {
    auto *box = new QGroupBox(title, parent);
    box->setStyle(style);
    SetBackground(box, QColor(217, 255, 255));
    return box;
}

// The font of the grid and the history.
QFont FontA() {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(15);
    font.setFixedPitch(false);
    return font;
}

// The indicator square's fill for each relay state: white before the first switching, lime for on, red
// for off.
QColor IndicatorColour(TRelayState state) {
    switch (state) {
    case TRelayState::On:
        return QColor(0, 255, 0);
    case TRelayState::Off:
        return QColor(255, 0, 0);
    case TRelayState::None:
        break;
    }
    return QColor(255, 255, 255);
}

// The modes as the menu shows them, in the words of their lines in the history.
constexpr std::pair<TOverrideMode, const char *> ModeMenuTexts[] = {
    {TOverrideMode::Auto, "&Auto (the table)"},       {TOverrideMode::OnUntilNext, "O&N until next"},
    {TOverrideMode::OffUntilNext, "O&FF until next"}, {TOverrideMode::On, "ON &permanent"},
    {TOverrideMode::Off, "OFF p&ermanent"},
};

} // namespace

TForm1::TForm1(TProgram &program, QWidget *parent) : QWidget(parent), Program(program) {
    CreateComponents();
    WireEvents();
}

void TForm1::CreateComponents() {
    setWindowTitle(QStringLiteral("Programmateur journalier"));
    resize(450, 489);
    move(268, 145);
    SetBackground(this, QColor(150, 207, 250));
    auto *groupBoxStyle = new PlainGroupBoxFrame;
    groupBoxStyle->setParent(this);

    GroupBox1 = NewGroupBox(QStringLiteral("Recettes"), this, groupBoxStyle);
    Place(GroupBox1, 8, 8, 241, 384);
    Sg1 = new TStringGrid(Program.Table, GroupBox1);
    Place(Sg1, 8, 8, 224, 304);
    Sg1->setFont(FontA());
    Sg1->horizontalHeader()->setFont(FontA());
    BtRazGrid = new QPushButton(QStringLiteral("Raz"), GroupBox1);
    Place(BtRazGrid, 136, 328, 75, 25);
    BtSave = new QPushButton(QStringLiteral("Save"), GroupBox1);
    Place(BtSave, 24, 328, 75, 25);

    GroupBox3 = NewGroupBox(QStringLiteral("On / Off"), this, groupBoxStyle);
    Place(GroupBox3, 8, 400, 242, 81);
    BtStart = new QPushButton(QStringLiteral("Start"), GroupBox3);
    Place(BtStart, 24, 14, 75, 25);
    BtStop = new QPushButton(QStringLiteral("Stop"), GroupBox3);
    Place(BtStop, 136, 16, 75, 25);

    GroupBox4 = NewGroupBox(QStringLiteral("Historique"), this, groupBoxStyle);
    Place(GroupBox4, 256, 8, 185, 384);
    M1 = new THistoryView(GroupBox4);
    Place(M1, 8, 16, 160, 296);
    M1->setFont(FontA());
    M1->setModel(&History);
    RazMemo = new QPushButton(QStringLiteral("Raz"), GroupBox4);
    Place(RazMemo, 48, 328, 75, 25);

    GroupBox5 = NewGroupBox(QString(), this, groupBoxStyle);
    Place(GroupBox5, 256, 400, 185, 82);
    Sh1 = new TShape(GroupBox5);
    Place(Sh1, 24, 17, 24, 24);
    Sh1->SetBrushColor(IndicatorColour(Program.Scheduler.RelayState()));
    Edit1 = new QLineEdit(GroupBox5);
    Place(Edit1, 72, 16, 80, 23);
    Edit1->setReadOnly(true);
    Edit1->setFocusPolicy(Qt::ClickFocus);
    // Filled with the group box's colour, the field is opaque: its redraw every second then leaves the
    // group box behind it alone.
    Edit1->setBackgroundRole(QPalette::Window);
    Edit1->setAutoFillBackground(true);

    CreateModeMenu();

    QWidget::setTabOrder(Sg1, BtRazGrid);
    QWidget::setTabOrder(BtRazGrid, BtSave);
    QWidget::setTabOrder(BtSave, BtStart);
    QWidget::setTabOrder(BtStart, BtStop);
    QWidget::setTabOrder(BtStop, M1);
    QWidget::setTabOrder(M1, RazMemo);
    Sg1->setFocus();
}

void TForm1::CreateModeMenu() {
    ModeMenu = new QMenu(this);
    ModeMenu->setObjectName(QStringLiteral("ModeMenu"));
    modeActions_ = new QActionGroup(ModeMenu);
    modeActions_->setExclusive(true);
    for (const auto &[mode, text] : ModeMenuTexts) {
        QAction *action = ModeMenu->addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setData(static_cast<int>(mode));
        modeActions_->addAction(action);
    }
    // The square takes no focus: the menu opens on a right click, or with the shortcut from anywhere in
    // the window, so that the tab order and the grid's entries stay as they are.
    Sh1->setContextMenuPolicy(Qt::CustomContextMenu);
    ModeShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_M), this);
}

// Every handler runs through the run control's guard; the model's signals are connected with the window
// as their context, so that they end with it: the model outlives the window.
void TForm1::WireEvents() {
    const std::pair<QPushButton *, void (TForm1::*)()> buttons[] = {
        {BtRazGrid, &TForm1::BtRazGridClick}, {BtSave, &TForm1::BtSaveClick},
        {BtStart, &TForm1::BtStartClick},     {BtStop, &TForm1::BtStopClick},
        {RazMemo, &TForm1::RazMemoClick},
    };
    for (const auto &[button, handler] : buttons)
        connect(button, &QPushButton::clicked, this,
                [this, handler = handler] { Guard([&] { (this->*handler)(); }); });

    gridEntry_ = new TGridFocusEntry(Sg1);
    connect(gridEntry_, &TGridFocusEntry::OnEnter, this, [this] { Guard([this] { Sg1Enter(); }); });
    connect(&T2, &TTimer::OnTimer, this, [this] {
        if (!closed_)
            Guard([this] { T2Timer(); });
    });

    connect(Sh1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { ModeMenu->popup(Sh1->mapToGlobal(at)); });
    connect(ModeShortcut, &QShortcut::activated, this, &TForm1::ShowModeMenu);
    connect(ModeMenu, &QMenu::aboutToShow, this, &TForm1::CheckCurrentMode);
    // Once the menu has closed, as after a modal window.
    connect(ModeMenu, &QMenu::aboutToHide, this, &TForm1::TakeBackActivation, Qt::QueuedConnection);
    connect(modeActions_, &QActionGroup::triggered, this, [this](QAction *action) {
        const auto mode = static_cast<TOverrideMode>(action->data().toInt());
        Guard([this, mode] { Program.RunControl.SetMode(mode); });
        CheckCurrentMode();
    });

    // From the switching thread, after the fact: the window shows what was sent.
    connect(&Program.Scheduler, &TScheduler::RelayStateChanged, this, &TForm1::RelayStateChanged);
    connect(&Program.Scheduler, &TScheduler::ModeChanged, this, &TForm1::CheckCurrentMode);
    connect(&Program.Scheduler, &TScheduler::HistoryAppended, &History, &THistory::Append);
    connect(&Program.RunControl, &TRunControl::RunStateChanged, this, &TForm1::ShowRunButtons);
    // Shown before the failing handler goes on, as the handler's own error box.
    connect(&Program.RunControl, &TRunControl::ErrorBoxNeeded, this, &TForm1::ReportFailure,
            Qt::DirectConnection);
}

void TForm1::Guard(const std::function<void()> &handler) {
    Program.RunControl.Guard(handler);
}

bool TForm1::SetupDialog(TSerialSettings &settings) {
    const bool ok = ExecComSetupFrm(settings, this);
    TakeBackActivation();
    return ok;
}

TErrorBoxChoice TForm1::ErrorBox(const QString &message) {
    const TErrorBoxChoice choice = ShowErrorBox(this, message);
    TakeBackActivation();
    return choice;
}

void TForm1::ReportFailure(const QString &message) {
    if (ErrorBox(message) == TErrorBoxChoice::Abort)
        Program.RunControl.Abort();
}

void TForm1::TakeBackActivation() {
    // A window manager hands the activation back when a modal window closes; without one, the window
    // takes it back itself.
    if (isVisible() && !isActiveWindow())
        activateWindow();
}

bool TForm1::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        BeginStartUp();
        break;
    case QEvent::LocaleChange:
        Program.Scheduler.SetLocaleItems(ReadSystemLocaleItems());
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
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
            BeginStartUp();
        });
    }
}

void TForm1::BeginStartUp() {
    if (startUpBegun_ || closed_)
        return;
    startUpBegun_ = true;
    // Runs once the activation is complete and the grid holds the focus.
    QMetaObject::invokeMethod(
        this, [this] { RunStartUp(); }, Qt::QueuedConnection);
}

void TForm1::RunStartUp() {
    Guard([this] { FormActivate(); });
    gridEntry_->SetReady();
    startedUp_ = true;
    Guard([this] { Program.RunControl.AfterStartUp(); });
}

void TForm1::closeEvent(QCloseEvent *event) {
    Guard([this] { FormClose(); });
    event->accept();
    closed_ = true;
    emit Closed();
}

void TForm1::FormActivate() {
    Program.RunControl.StartUp([this](TSerialSettings &settings) { return SetupDialog(settings); });
}

void TForm1::FormClose() {
    Program.RunControl.Close();
}

void TForm1::Sg1Enter() {
    Program.RunControl.GridEntered();
}

void TForm1::BtRazGridClick() {
    Program.Table.RazGrid();
}

void TForm1::BtSaveClick() {
    Program.RunControl.Save();
}

void TForm1::BtStartClick() {
    Program.RunControl.Start();
}

void TForm1::BtStopClick() {
    Program.RunControl.Stop();
}

void TForm1::RazMemoClick() {
    History.Clear();
}

void TForm1::T2Timer() {
    Edit1->setText(QStringLiteral("   ") + QString::fromStdString(Program.Scheduler.TimeTextNow()));
}

void TForm1::ShowModeMenu() {
    ModeMenu->popup(Sh1->mapToGlobal(Sh1->rect().center()));
}

void TForm1::CheckCurrentMode() {
    const TOverrideMode current = Program.RunControl.Mode();
    // The mode can change only between the end of the start-up and the close, and not in an edit.
    const bool enabled = Program.RunControl.ModeChoosable() && !closed_;
    for (QAction *action : modeActions_->actions()) {
        action->setChecked(static_cast<TOverrideMode>(action->data().toInt()) == current);
        action->setEnabled(enabled);
    }
}

void TForm1::ShowRunButtons(TRunState state) {
    QPushButton *hide = state == TRunState::Running ? BtStart : BtStop;
    QPushButton *show = state == TRunState::Running ? BtStop : BtStart;
    // The focus leaves a hidden button by itself; that move is no entry into the grid, and it lands on
    // the button that takes the hidden one's place.
    TGridFocusEntry::Suppress noEntry(*gridEntry_);
    const bool hadFocus = hide->hasFocus();
    hide->setVisible(false);
    show->setVisible(true);
    if (hadFocus)
        show->setFocus(Qt::OtherFocusReason);
}

void TForm1::RelayStateChanged(TRelayState state) {
    Sh1->SetBrushColor(IndicatorColour(state));
}

} // namespace programmateur
