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
class TComSetupFrm : public QDialog {
    Q_OBJECT

public:
    // The Port field lists the serial ports present.
    explicit TComSetupFrm(TSerialSettings &settings, QWidget *parent = nullptr);
    // The Port field lists portNames.
    TComSetupFrm(TSerialSettings &settings, const QStringList &portNames, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void OkClick();
    void CentreOnParentWindow();

    TSerialSettings &settings_;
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
bool ExecComSetupFrm(TSerialSettings &settings, QWidget *parent);

} // namespace programmateur
