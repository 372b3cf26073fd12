/*
 * Shows a fixed-size form over a caller's serial settings and writes the fields back only on OK.
 * The constructor fills each combo from the settings, and okClick() reads them back through the
 * value stored as each list item's data. The settings are held by reference, so they must outlive
 * the dialog. Centring runs at each show, where the frame may still have to be estimated, and
 * again at the first activation.
 */
#include "ui/serial_setup_dialog.h"

#include "relay/serial_port.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

namespace programmateur {

namespace {

// Lists the labels of a setting's choices, each carrying its value, and selects current.
template <typename Setting, typename Line, std::size_t count>
void fillChoices(QComboBox *combo, const SettingChoices<Setting, Line, count> &choices, Setting current) {
    for (const auto &choice : choices.choices)
        combo->addItem(QLatin1String(choice.label), static_cast<int>(choice.value));
    // findData() gives -1 for a value that is not among the choices, which leaves nothing
    // selected.
    combo->setCurrentIndex(combo->findData(static_cast<int>(current)));
}

// Needs a selected item from fillChoices(): without one currentData() is invalid and toInt() gives
// 0, which is cast like a real choice.
template <typename Setting> Setting chosenValue(const QComboBox *combo) {
    return static_cast<Setting>(combo->currentData().toInt());
}

} // namespace

SerialSetupDialog::SerialSetupDialog(SerialSettings &settings, QWidget *parent)
    : SerialSetupDialog(settings, serialPortNames(), parent) {}

SerialSetupDialog::SerialSetupDialog(SerialSettings &settings, const QStringList &portNames, QWidget *parent)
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
    auto addRow = [&](const QString &label, const QString &name) {
        // Rows start 30 pixels apart: Port at 22, Flow control, the sixth, at 22 + 30 * 5 = 172,
        // ending at 193 inside the box's height of 212.
        const int top = 22 + 30 * row++;
        (new QLabel(label, box))->setGeometry(6, top, 90, 21);
        auto *combo = new QComboBox(box);
        combo->setObjectName(name);
        combo->setGeometry(102, top, 152, 21);
        return combo;
    };
    portCombo_ = addRow(QStringLiteral("Port"), QStringLiteral("PortCombo"));
    portCombo_->addItems(portNames);
    portCombo_->setEditable(true);
    portCombo_->setInsertPolicy(QComboBox::NoInsert);
    // The field keeps what is typed: /dev/ttyUSB1 must not become a listed /dev/ttyUSB10.
    portCombo_->setCompleter(nullptr);
    // Set after the items, because filling an empty combo selects its first entry; a device that
    // is not listed is shown all the same.
    portCombo_->setEditText(settings.device);
    // The other fields are lists to choose from, whose items carry the setting's value.
    baudCombo_ = addRow(QStringLiteral("Baud rate"), QStringLiteral("BaudCombo"));
    fillChoices(baudCombo_, BaudRateChoices, settings.baudRate);
    dataBitsCombo_ = addRow(QStringLiteral("Data bits"), QStringLiteral("DataBitsCombo"));
    fillChoices(dataBitsCombo_, DataBitsChoices, settings.dataBits);
    stopBitsCombo_ = addRow(QStringLiteral("Stop bits"), QStringLiteral("StopBitsCombo"));
    fillChoices(stopBitsCombo_, StopBitsChoices, settings.stopBits);
    parityCombo_ = addRow(QStringLiteral("Parity"), QStringLiteral("ParityCombo"));
    fillChoices(parityCombo_, ParityChoices, settings.parity);
    flowCombo_ = addRow(QStringLiteral("Flow control"), QStringLiteral("FlowCombo"));
    fillChoices(flowCombo_, FlowControlChoices, settings.flowControl);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setGeometry(88, 232, 75, 25);
    ok->setDefault(true);
    ok->setFocus();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    cancel->setGeometry(176, 232, 75, 25);
    connect(ok, &QPushButton::clicked, this, &SerialSetupDialog::okClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SerialSetupDialog::okClick() {
    settings_.device = portCombo_->currentText();
    settings_.baudRate = chosenValue<BaudRate>(baudCombo_);
    settings_.dataBits = chosenValue<DataBits>(dataBitsCombo_);
    settings_.stopBits = chosenValue<StopBits>(stopBitsCombo_);
    settings_.parity = chosenValue<Parity>(parityCombo_);
    settings_.flowControl = chosenValue<FlowControl>(flowCombo_);
    accept();
}

void SerialSetupDialog::showEvent(QShowEvent *event) {
    // Placed before it appears, so that it needs at most a small correction once framed.
    centreOnParentWindow();
    QDialog::showEvent(event);
}

bool SerialSetupDialog::event(QEvent *event) {
    // By its first activation the window manager has framed the dialog, and the frame's true size is known.
    if (event->type() == QEvent::WindowActivate && !activated_) {
        // Centred by activation only once, so that a dialog the user has moved is not pulled back
        // when it is activated again.
        activated_ = true;
        centreOnParentWindow();
    }
    return QDialog::event(event);
}

void SerialSetupDialog::centreOnParentWindow() {
    const QWidget *main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main)
        return;
    const QRect mainFrame = main->frameGeometry();
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        // Until the window manager has framed the dialog, its frame is taken to be like the main window's.
        const QRect mainInside = main->geometry();
        // With a main frame from x = 100 to 907 and its inside from 104 to 903, the left and right
        // margins are 4 each.
        frame = QMargins(mainInside.left() - mainFrame.left(), mainInside.top() - mainFrame.top(),
                         mainFrame.right() - mainInside.right(), mainFrame.bottom() - mainInside.bottom());
    }
    const QSize frameSize = size().grownBy(frame);
    // Continuing those numbers, the dialog's frame is 261 + 8 = 269 wide and the main frame 808,
    // so its left edge goes to 100 + (808 - 269) / 2 = 369.
    const QPoint frameTopLeft = mainFrame.topLeft() + QPoint((mainFrame.width() - frameSize.width()) / 2,
                                                             (mainFrame.height() - frameSize.height()) / 2);
    // setGeometry() places the area inside the frame, so the margins are added back: x becomes 369
    // + 4 = 373.
    setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), size()));
}

// Accepted comes only from okClick(), after it has written the fields, so true means that settings
// holds the dialog's values, changed or not.
bool execSerialSetupDialog(SerialSettings &settings, QWidget *parent) {
    SerialSetupDialog dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace programmateur
