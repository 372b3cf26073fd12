#include "ui/com_setup_frm.h"

#include "relay/serial_port.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace programmateur {

namespace {

const QStringList BaudChoices{"110",    "300",    "600",    "1200",   "2400",   "4800",
                              "9600",   "14400",  "19200",  "38400",  "56000",  "57600",
                              "115200", "128000", "230400", "256000", "460800", "921600"};
const QStringList DataBitsChoices{"8", "7", "6", "5"};
const QStringList StopBitsChoices{"1", "1.5", "2"};
const QStringList ParityChoices{"None", "Odd", "Even", "Mark", "Space"};
const QStringList FlowChoices{"None", "Software", "HardWare"};

int ChoiceIndex(const QStringList &choices, const QString &text, int fallback) {
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return fallback;
}

} // namespace

TComSetupFrm::TComSetupFrm(TSerialSettings &settings, QWidget *parent)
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
    auto addRow = [&](const QString &label, const QString &name, const QStringList &choices) {
        const int top = 22 + 30 * row++;
        (new QLabel(label, box))->setGeometry(6, top, 90, 21);
        auto *combo = new QComboBox(box);
        combo->setObjectName(name);
        combo->setGeometry(102, top, 152, 21);
        combo->addItems(choices);
        return combo;
    };
    portCombo_ = addRow(QStringLiteral("Port"), QStringLiteral("PortCombo"), GetSerialPortNames());
    portCombo_->setEditable(true);
    portCombo_->setInsertPolicy(QComboBox::NoInsert);
    portCombo_->setEditText(settings.Device);
    baudCombo_ = addRow(QStringLiteral("Baud rate"), QStringLiteral("BaudCombo"), BaudChoices);
    baudCombo_->setCurrentIndex(settings.BaudRate);
    dataBitsCombo_ = addRow(QStringLiteral("Data bits"), QStringLiteral("DataBitsCombo"), DataBitsChoices);
    dataBitsCombo_->setCurrentIndex(settings.DataBits);
    stopBitsCombo_ = addRow(QStringLiteral("Stop bits"), QStringLiteral("StopBitsCombo"), StopBitsChoices);
    stopBitsCombo_->setCurrentIndex(settings.StopBits);
    parityCombo_ = addRow(QStringLiteral("Parity"), QStringLiteral("ParityCombo"), ParityChoices);
    parityCombo_->setCurrentIndex(settings.Parity);
    flowCombo_ = addRow(QStringLiteral("Flow control"), QStringLiteral("FlowCombo"), FlowChoices);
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

void TComSetupFrm::OkClick() {
    settings_.Device = portCombo_->currentText();
    settings_.BaudRate = BaudRateFromText(baudCombo_->currentText());
    settings_.DataBits = DataBitsFromText(dataBitsCombo_->currentText());
    settings_.StopBits = StopBitsFromText(stopBitsCombo_->currentText());
    settings_.Parity = ParityFromText(parityCombo_->currentText());
    settings_.FlowControl = FlowControlFromText(flowCombo_->currentText());
    accept();
}

TBaudRate TComSetupFrm::BaudRateFromText(const QString &text) {
    return static_cast<TBaudRate>(ChoiceIndex(BaudChoices, text, br__9600));
}

TDataBits TComSetupFrm::DataBitsFromText(const QString &text) {
    return static_cast<TDataBits>(ChoiceIndex(DataBitsChoices, text, db8bits));
}

TStopBits TComSetupFrm::StopBitsFromText(const QString &text) {
    return static_cast<TStopBits>(ChoiceIndex(StopBitsChoices, text, sbOne));
}

TParity TComSetupFrm::ParityFromText(const QString &text) {
    return static_cast<TParity>(ChoiceIndex(ParityChoices, text, pNone));
}

TFlowControl TComSetupFrm::FlowControlFromText(const QString &text) {
    return static_cast<TFlowControl>(ChoiceIndex(FlowChoices, text, fcNone));
}

bool ExecComSetupFrm(TSerialSettings &settings, QWidget *parent) {
    TComSetupFrm dialog(settings, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace programmateur
