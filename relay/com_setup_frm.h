#pragma once

#include "relay/serial_port.h"

#include <QDialog>

class QComboBox;
class QPushButton;

namespace programmateur {

// The serial setup dialog: the port name and the five line settings of a TSerialPort. "OK" closes the
// port and takes the settings from the fields; "Cancel", Escape and the close box change nothing.
//
// Object names, for tests that answer the dialog: PortCombo (editable), BaudCombo, DataBitsCombo,
// StopBitsCombo, ParityCombo, FlowCombo, OkButton, CancelButton.
class TComSetupFrm : public QDialog {
    Q_OBJECT

public:
    explicit TComSetupFrm(TSerialPort &port, QWidget *parent = nullptr);

    // A field's text as a setting: the first choice equal to it regardless of case; with none, 9600 baud
    // or the field's first choice.
    static TBaudRate BaudRateFromText(const QString &text);
    static TDataBits DataBitsFromText(const QString &text);
    static TStopBits StopBitsFromText(const QString &text);
    static TParity ParityFromText(const QString &text);
    static TFlowControl FlowControlFromText(const QString &text);

private:
    void OkClick();

    TSerialPort &port_;
    QComboBox *portCombo_;
    QComboBox *baudCombo_;
    QComboBox *dataBitsCombo_;
    QComboBox *stopBitsCombo_;
    QComboBox *parityCombo_;
    QComboBox *flowCombo_;
};

} // namespace programmateur
