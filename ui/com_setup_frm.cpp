/*
 * Builds a fixed-size modal form over a settings object that it holds by reference, so that object
 * must outlive the dialog. The constructor copies the settings into the fields, and OkClick copies
 * the fields back just before it accepts, so a caller that sees Accepted finds the new values in
 * place. Centring runs twice, on showing with a possibly estimated frame and again at the first
 * activation with the real one.
 */
#include "ui/com_setup_frm.h"

#include "relay/serial_port.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

namespace programmateur {

// The ports are listed once, at construction; one plugged in later does not appear but can still
// be typed.
TComSetupFrm::TComSetupFrm(TSerialSettings &settings, QWidget *parent)
    : TComSetupFrm(settings, GetSerialPortNames(), parent) {}

TComSetupFrm::TComSetupFrm(TSerialSettings &settings, const QStringList &portNames, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(settings) {
    setWindowTitle(QStringLiteral("Setup"));
    setFixedSize(261, 272);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    font.setBold(true);
    setFont(font);

    auto *box = new QGroupBox(QStringLiteral(" Settings "), this);
    box->setGeometry(0, 4, 261, 212);
    int row = 0;
    // Each call takes the next row, so the order of the calls is the order on screen: Port is row
    // 0 at y 22, Flow control row 5 at 22 + 30 * 5 = 172.
    auto addRow = [&](const QString &label, const QString &name, const QStringList &choices) {
        const int top = 22 + 30 * row++;
        (new QLabel(label, box))->setGeometry(6, top, 90, 21);
        auto *combo = new QComboBox(box);
        combo->setObjectName(name);
        combo->setGeometry(102, top, 152, 21);
        combo->addItems(choices);
        return combo;
    };
    portCombo_ = addRow(QStringLiteral("Port"), QStringLiteral("PortCombo"), portNames);
    // Must come before setCompleter, which needs the line edit that this creates.
    portCombo_->setEditable(true);
    portCombo_->setInsertPolicy(QComboBox::NoInsert);
    // The field keeps what is typed: /dev/ttyUSB1 must not become a listed /dev/ttyUSB10.
    portCombo_->setCompleter(nullptr);
    // Set after the items are added, since the first item added to an empty combo box becomes
    // current. A device that is not in the list is shown all the same.
    portCombo_->setEditText(settings.Device);
    baudCombo_ = addRow(QStringLiteral("Baud rate"), QStringLiteral("BaudCombo"), BaudRateChoices.Labels());
    // The stored value serves as the index into the labels, so the order of the labels must match
    // the values; the same holds for the four fields below.
    baudCombo_->setCurrentIndex(settings.BaudRate);
    dataBitsCombo_ =
        addRow(QStringLiteral("Data bits"), QStringLiteral("DataBitsCombo"), DataBitsChoices.Labels());
    dataBitsCombo_->setCurrentIndex(settings.DataBits);
    stopBitsCombo_ =
        addRow(QStringLiteral("Stop bits"), QStringLiteral("StopBitsCombo"), StopBitsChoices.Labels());
    stopBitsCombo_->setCurrentIndex(settings.StopBits);
    parityCombo_ = addRow(QStringLiteral("Parity"), QStringLiteral("ParityCombo"), ParityChoices.Labels());
    parityCombo_->setCurrentIndex(settings.Parity);
    flowCombo_ =
        addRow(QStringLiteral("Flow control"), QStringLiteral("FlowCombo"), FlowControlChoices.Labels());
    flowCombo_->setCurrentIndex(settings.FlowControl);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setGeometry(88, 232, 75, 25);
    ok->setDefault(true);
    ok->setFocus();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    cancel->setGeometry(176, 232, 75, 25);
    connect(ok, &QPushButton::clicked, this, &TComSetupFrm::OkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The choices are turned back into values by their label text, not by index. The device name is
// taken exactly as typed, with no trimming or check.
void TComSetupFrm::OkClick() {
    settings_.Device = portCombo_->currentText();
    settings_.BaudRate = BaudRateChoices.FromText(baudCombo_->currentText());
    settings_.DataBits = DataBitsChoices.FromText(dataBitsCombo_->currentText());
    settings_.StopBits = StopBitsChoices.FromText(stopBitsCombo_->currentText());
    settings_.Parity = ParityChoices.FromText(parityCombo_->currentText());
    settings_.FlowControl = FlowControlChoices.FromText(flowCombo_->currentText());
    accept();
}

void TComSetupFrm::showEvent(QShowEvent *event) {
    // Placed before it appears, so that it needs at most a small correction once framed.
    CentreOnParentWindow();
    QDialog::showEvent(event);
}

bool TComSetupFrm::event(QEvent *event) {
    // By its first activation the window manager has framed the dialog, and the frame's true size is known.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        // Later activations skip the centring, so a dialog that the user has moved stays where it
        // is.
        activated_ = true;
        CentreOnParentWindow();
    }
    return QDialog::event(event);
}

// Centres the outer frames, then places the inside. With a main frame of 800 x 600 at (100, 50)
// and margins of 4, 24, 4 and 4 (left, top, right, bottom), the dialog's frame is 269 x 300, its
// corner (365, 200) and its inside starts at (369, 224). Without a parent the position is left
// alone.
void TComSetupFrm::CentreOnParentWindow() {
    const QWidget *main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main)
        return;
    const QRect mainFrame = main->frameGeometry();
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        // Until the window manager has framed the dialog, its frame is taken to be like the main window's.
        const QRect mainInside = main->geometry();
        frame = QMargins(mainInside.left() - mainFrame.left(), mainInside.top() - mainFrame.top(),
                         mainFrame.right() - mainInside.right(), mainFrame.bottom() - mainInside.bottom());
    }
    const QSize frameSize = size().grownBy(frame);
    const QPoint frameTopLeft = mainFrame.topLeft() + QPoint((mainFrame.width() - frameSize.width()) / 2,
                                                             (mainFrame.height() - frameSize.height()) / 2);
    // setGeometry takes the area without the frame, hence the left and top margins added here.
    setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), size()));
}

bool ExecComSetupFrm(TSerialSettings &settings, QWidget *parent) {
    TComSetupFrm dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace programmateur
