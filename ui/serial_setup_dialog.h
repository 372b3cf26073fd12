#pragma once

#include "relay/serial_settings.h"

#include <QDialog>

class QComboBox;
class QPushButton;

namespace programmateur {

// The serial setup dialog: the port name and the five line settings. "OK" writes the fields into the
// settings it was given; "Cancel", Escape and the close box change nothing. It opens centred on its
// parent's window, frame on frame.
//
// Object names, for tests that answer the dialog: PortCombo (editable), BaudCombo, DataBitsCombo,
// StopBitsCombo, ParityCombo, FlowCombo, OkButton, CancelButton.
class SerialSetupDialog : public QDialog {
    Q_OBJECT

public:
    // The "Port" field lists the serial ports present.
    explicit SerialSetupDialog(SerialSettings &settings, QWidget *parent = nullptr);
    // The "Port" field lists portNames.
    SerialSetupDialog(SerialSettings &settings, const QStringList &portNames, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void okClick();
    void centreOnParentWindow();

    SerialSettings &settings_;
    QComboBox *portCombo_;
    QComboBox *baudCombo_;
    QComboBox *dataBitsCombo_;
    QComboBox *stopBitsCombo_;
    QComboBox *parityCombo_;
    QComboBox *flowCombo_;
    bool activated_ = false;
};

// Shows a new modal setup dialog over settings, owned by parent; true when it was left with "OK". The
// window shows it this way when the start-up asks for the setup dialog.
bool execSerialSetupDialog(SerialSettings &settings, QWidget *parent);

} // namespace programmateur
