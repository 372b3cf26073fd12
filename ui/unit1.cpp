#include "ui/unit1.h"

#include "control/locale_items.h"
#include "relay/relay_frames.h"
#include "schedule/schedule_file.h"
#include "ui/com_setup_frm.h"
#include "ui/error_box.h"
#include "ui/grid_focus_entry.h"
#include "ui/tbutton.h"
#include "ui/tshape.h"
#include "ui/tstring_grid.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScrollBar>

#include <cstdlib>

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

QColor ToQColor(TIndicatorColour colour) {
    const TRgb rgb = IndicatorRgb(colour);
    return QColor(rgb.Red, rgb.Green, rgb.Blue);
}

} // namespace

const TClock &TForm1::SystemClock() {
    static const TSystemClock clock;
    return clock;
}

TForm1::TForm1(const TClock &clock, QWidget *parent)
    : QWidget(parent), Scheduler(Table, SerialPort1, clock), T1(clock) {
    AbortProgram = [this] {
        SerialPort1.Close();
        std::_Exit(0);
    };
    TerminateApplication = [] { QCoreApplication::exit(0); };
    SerialPort1.SetupDialog = [this](TSerialSettings &settings) { return ExecComSetupFrm(settings, this); };
    CreateComponents();
    WireEvents();
    Scheduler.SetLocaleItems(ReadSystemLocaleItems());
}

TForm1::~TForm1() {
    Scheduler.SetListener(nullptr);
    T1.OnTimer = nullptr;
    T2.OnTimer = nullptr;
    // The controls show the table and the scheduler: they go first, while both still exist.
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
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
    Sg1 = new TStringGrid(Table, GroupBox1);
    Place(Sg1, 8, 8, 224, 304);
    Sg1->setFont(FontA());
    Sg1->horizontalHeader()->setFont(FontA());
    BtRazGrid = new TButton(QStringLiteral("Raz"), GroupBox1);
    Place(BtRazGrid, 136, 328, 75, 25);
    BtSave = new TButton(QStringLiteral("Save"), GroupBox1);
    Place(BtSave, 24, 328, 75, 25);

    GroupBox3 = NewGroupBox(QStringLiteral("On / Off"), this, groupBoxStyle);
    Place(GroupBox3, 8, 400, 242, 81);
    BtStart = new TButton(QStringLiteral("Start"), GroupBox3);
    Place(BtStart, 24, 14, 75, 25);
    BtStop = new TButton(QStringLiteral("Stop"), GroupBox3);
    Place(BtStop, 136, 16, 75, 25);

    GroupBox4 = NewGroupBox(QStringLiteral("Historique"), this, groupBoxStyle);
    Place(GroupBox4, 256, 8, 185, 384);
    M1 = new QPlainTextEdit(GroupBox4);
    Place(M1, 8, 16, 160, 296);
    M1->setReadOnly(true);
    M1->setFont(FontA());
    M1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    M1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    M1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    M1->setTabChangesFocus(true);
    RazMemo = new TButton(QStringLiteral("Raz"), GroupBox4);
    Place(RazMemo, 48, 328, 75, 25);

    GroupBox5 = NewGroupBox(QString(), this, groupBoxStyle);
    Place(GroupBox5, 256, 400, 185, 82);
    Sh1 = new TShape(GroupBox5);
    Place(Sh1, 24, 17, 24, 24);
    Sh1->SetBrushColor(ToQColor(Scheduler.IndicatorColour()));
    Edit1 = new QLineEdit(GroupBox5);
    Place(Edit1, 72, 16, 80, 23);
    Edit1->setReadOnly(true);
    Edit1->setFocusPolicy(Qt::ClickFocus);

    for (TFileDialog **dialog : {&Od1, &Sd1}) {
        *dialog = new TFileDialog(this);
        (*dialog)->DefaultExt = QStringLiteral(".txt");
    }

    QWidget::setTabOrder(Sg1, BtRazGrid);
    QWidget::setTabOrder(BtRazGrid, BtSave);
    QWidget::setTabOrder(BtSave, BtStart);
    QWidget::setTabOrder(BtStart, BtStop);
    QWidget::setTabOrder(BtStop, M1);
    QWidget::setTabOrder(M1, RazMemo);
    Sg1->setFocus();
}

void TForm1::WireEvents() {
    const auto guard = [this](const std::function<void()> &handler) { Guard(handler); };
    const std::pair<TButton *, void (TForm1::*)()> buttons[] = {
        {BtRazGrid, &TForm1::BtRazGridClick}, {BtSave, &TForm1::BtSaveClick},
        {BtStart, &TForm1::BtStartClick},     {BtStop, &TForm1::BtStopClick},
        {RazMemo, &TForm1::RazMemoClick},
    };
    for (const auto &[button, handler] : buttons) {
        button->OnClick = [this, handler = handler] { (this->*handler)(); };
        button->Guard = guard;
    }

    gridEntry_ = new TGridFocusEntry(Sg1);
    gridEntry_->OnEnter = [this] { Guard([this] { Sg1Enter(); }); };

    T1.OnTimer = [this] {
        if (terminated_)
            return;
        try {
            T1Timer();
        } catch (const std::exception &failure) {
            if (!tickFailureShown_) {
                tickFailureShown_ = true;
                ShowFailure(QString::fromUtf8(failure.what()));
            }
        }
    };
    T2.OnTimer = [this] {
        if (!terminated_)
            Guard([this] { T2Timer(); });
    };

    Scheduler.SetListener(this);
    // Shown after the handler that wrote to the vanished device has ended.
    connect(
        &SerialPort1, &TSerialPort::DeviceLost, this,
        [this](const QString &message) {
            if (!terminated_)
                ShowFailure(message);
        },
        Qt::QueuedConnection);
}

void TForm1::Guard(const std::function<void()> &handler) {
    try {
        handler();
    } catch (const std::exception &failure) {
        ShowFailure(QString::fromUtf8(failure.what()));
    }
}

void TForm1::ShowFailure(const QString &message) {
    if (ShowErrorBox(this, message) == TErrorBoxChoice::Abort && AbortProgram)
        AbortProgram();
    TakeBackActivation();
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
        if (!activated_) {
            activated_ = true;
            // Runs once the activation is complete and the grid holds the focus.
            QMetaObject::invokeMethod(
                this, [this] { RunStartUp(); }, Qt::QueuedConnection);
        }
        break;
    case QEvent::LocaleChange:
        Scheduler.SetLocaleItems(ReadSystemLocaleItems());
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
    }
}

void TForm1::RunStartUp() {
    Guard([this] { FormActivate(); });
    gridEntry_->SetReady();
    startedUp_ = true;
}

void TForm1::closeEvent(QCloseEvent *event) {
    TCloseAction action = caFree;
    Guard([&] { FormClose(action); });
    switch (action) {
    case caNone:
        event->ignore();
        return;
    case caHide:
        event->accept();
        return;
    case caMinimize:
        event->ignore();
        showMinimized();
        return;
    case caFree:
        event->accept();
        terminated_ = true;
        if (TerminateApplication)
            TerminateApplication();
        return;
    }
}

void TForm1::FormActivate() {
    BtStop->Click();
    Table.WriteHeaders();
    SerialPort1.ShowSetupDialog();
    TakeBackActivation();
    SerialPort1.Open();
    LoadFromCSVFile(Table);
}

void TForm1::FormClose(TCloseAction &Action) {
    SerialPort1.WriteData(RelayOffFrame);
    Action = caFree;
    SerialPort1.Close();
}

void TForm1::Sg1Enter() {
    BtStop->Click();
}

void TForm1::BtRazGridClick() {
    Table.RazGrid();
}

void TForm1::BtSaveClick() {
    BtStop->Click();
    SaveToCSVFile(Table);
}

void TForm1::BtStartClick() {
    SwapRunButtons(BtStart, BtStop);
    if (!T1.Enabled()) {
        // A run begins afresh: its first tick handles only its own second.
        Scheduler.Restart();
        tickFailureShown_ = false;
    }
    T1.SetEnabled(true);
}

void TForm1::BtStopClick() {
    SerialPort1.WriteData(RelayOffFrame);
    SwapRunButtons(BtStop, BtStart);
    T1.SetEnabled(false);
    Scheduler.SetIndicatorColour(TIndicatorColour::Red);
}

void TForm1::RazMemoClick() {
    Scheduler.RazHistory();
}

void TForm1::T1Timer() {
    Scheduler.Tick();
}

void TForm1::T2Timer() {
    Edit1->setText(QStringLiteral("   ") + QString::fromStdString(Scheduler.TimeTextNow()));
}

void TForm1::SwapRunButtons(TButton *hide, TButton *show) {
    // The focus leaves a hidden button by itself; that move is no entry into the grid, and it lands on
    // the button that takes the hidden one's place.
    TGridFocusEntry::Suppress noEntry(*gridEntry_);
    const bool hadFocus = hide->hasFocus();
    hide->setVisible(false);
    show->setVisible(true);
    if (hadFocus)
        show->setFocus(Qt::OtherFocusReason);
}

void TForm1::IndicatorColourChanged(TIndicatorColour colour) {
    Sh1->SetBrushColor(ToQColor(colour));
}

void TForm1::HistoryAppended(const std::string &line) {
    M1->appendPlainText(QString::fromStdString(line));
    M1->verticalScrollBar()->setValue(M1->verticalScrollBar()->maximum());
}

void TForm1::HistoryCleared() {
    M1->clear();
}

} // namespace programmateur
