/*
 * Drives the serial port setup dialog as a user would and checks its layout, its lists, the
 * settings shown and what OK, Cancel, Escape and closing leave behind. Some tests build the dialog
 * directly over a settings object. The others go through answerSetupDialog, which opens it from a
 * SerialPort and runs the test's clicks and keys inside the dialog's own event loop. Fields are
 * found by object name, and shownPorts and the expected lists share one order: port, baud rate,
 * data bits, stop bits, parity, flow control. The tests with an open port use a pseudo-terminal,
 * so that the bytes that arrive show whether the port is still open.
 */
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "tests/support/pty_line.h"
#include "tests/support/pty_port.h"
#include "ui/serial_setup_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace programmateur;

namespace {

// Searches all descendants, so a combo inside the group box is found too. The result is null where
// no combo has that object name, and callers use it unchecked: rename a field in the dialog and
// here together.
QComboBox *comboNamed(QWidget *dialog, const char *name) {
    return dialog->findChild<QComboBox *>(name);
}

QStringList items(const QComboBox *combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// What the six fields show, top to bottom.
QStringList shownPorts(QWidget *dialog) {
    QStringList texts;
    for (const char *name :
         {"PortCombo", "BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"})
        texts << comboNamed(dialog, name)->currentText();
    return texts;
}

// Shows port's setup dialog and lets answer act on it once it is open.
void answerSetupDialog(SerialPort &port, const std::function<void(QWidget *)> &answer) {
    // Captured by reference below. That holds because showSetupDialog returns after the modal
    // dialog has closed, so these locals outlive the callback.
    bool answered = false;
    // Nothing is checked in here: a failed check would return before the dialog is closed and leave the
    // test waiting. Whether the dialog was found and answered is checked once it is closed.
    QTimer::singleShot(0, &port, [&] {
        // The zero timer fires once an event loop runs, here the one that the modal dialog starts,
        // so the dialog is already the active modal widget.
        QWidget *dialog = QApplication::activeModalWidget();
        // The cast gives null for another kind of widget and for no widget at all, so answer runs
        // on a setup dialog alone.
        if (qobject_cast<SerialSetupDialog *>(dialog) && QTest::qWaitForWindowActive(dialog)) {
            answer(dialog);
            answered = true;
        }
        // Reached with the dialog still open when answer did not dismiss it or was not run.
        // Without the close, the modal loop would go on and the call below would not return.
        if (dialog && dialog->isVisible())
            dialog->close();
    });
    port.showSetupDialog([](SerialSettings &settings) { return execSerialSetupDialog(settings, nullptr); });
    // A failed check returns from this helper, not from the test that called it: the test is
    // marked as failed but its remaining lines still run.
    QVERIFY(answered);
}

// An editable combo is cleared first, as typed keys would otherwise join the text it holds. A
// fixed list is searched by its first letters, ignoring case, as keys arrive in quick succession:
// "1" fits 110, 1200 and others, while "115" leaves 115200 alone.
void type(QComboBox *combo, const QString &text) {
    if (combo->isEditable())
        combo->lineEdit()->clear();
    QTest::keyClicks(combo, text);
}

} // namespace

// Each slot makes its own settings or port, so no test depends on another having run. A slot whose
// name ends in _data fills the rows for the slot of the same name, which then runs once per row.
class TestSerialSetupDialog : public QObject {
    Q_OBJECT

private slots:
    void layoutAndStartingFocus() {
        SerialPort port;
        SerialSetupDialog dialog(port);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
        QCOMPARE(dialog.size(), QSize(261, 272));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog, which the
        // fixed pixel positions below rely on.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.findChild<QGroupBox *>()->title(), QStringLiteral(" Settings "));

        auto *ok = dialog.findChild<QPushButton *>("OkButton");
        auto *cancel = dialog.findChild<QPushButton *>("CancelButton");
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(ok->geometry(), QRect(88, 232, 75, 25));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QCOMPARE(cancel->geometry(), QRect(176, 232, 75, 25));
        QVERIFY(ok->isDefault());
        QCOMPARE(dialog.focusWidget(), ok);

        QStringList labels;
        // findChildren follows the order in which children were added to their parents, so the
        // comparison after the loop checks the order of creation as well as the texts.
        for (const QLabel *label : dialog.findChildren<QLabel *>()) {
            labels << label->text();
            QCOMPARE(label->x(), 6);
        }
        QCOMPARE(labels,
                 QStringList({"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));
        const QList<QComboBox *> combos = dialog.findChildren<QComboBox *>();
        for (int row = 0; row < combos.size(); ++row) {
            QCOMPARE(combos[row]->x(), 102);
            QCOMPARE(combos[row]->width(), 152);
            // The step from one row to the next may be 25 to 35 pixels: 27 is off by 3 and passes,
            // 36 is off by 6 and fails.
            if (row > 0) // rows about 30 pixels apart
                QVERIFY(qAbs(combos[row]->y() - combos[row - 1]->y() - 30) <= 5);
        }

        // QFontInfo describes the font actually used, while QFont::family gives the name asked
        // for. The family check below therefore holds also on a system without that font.
        const QFontInfo font(cancel->font());
        QVERIFY(font.bold());
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(cancel->font().family(), QStringLiteral("MS Sans Serif"));
    }

    void fieldsListTheChoicesInOrder() {
        SerialPort port;
        SerialSetupDialog dialog(port);
        QVERIFY(comboNamed(&dialog, "PortCombo")->isEditable());
        // The ports differ between machines, so the expected list is asked for at run time. Both
        // lists must be taken while the same devices are present.
        QCOMPARE(items(comboNamed(&dialog, "PortCombo")), serialPortNames());
        QCOMPARE(items(comboNamed(&dialog, "BaudCombo")),
                 QStringList({"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                              "56000", "57600", "115200", "128000", "230400", "256000", "460800", "921600"}));
        QCOMPARE(items(comboNamed(&dialog, "DataBitsCombo")), QStringList({"8", "7", "6", "5"}));
        QCOMPARE(items(comboNamed(&dialog, "StopBitsCombo")), QStringList({"1", "1.5", "2"}));
        QCOMPARE(items(comboNamed(&dialog, "ParityCombo")),
                 QStringList({"None", "Odd", "Even", "Mark", "Space"}));
        QCOMPARE(items(comboNamed(&dialog, "FlowCombo")), QStringList({"None", "Software", "HardWare"}));
        for (const char *name : {"BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"})
            QVERIFY(!comboNamed(&dialog, name)->isEditable());
    }

    void fieldsShowTheCurrentSettings_data() {
        // The enums travel as int and are cast back in the test, which spares declaring them to
        // Qt's type system. Each row must stream its values in this column order, as the columns
        // do not tell one int from another.
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("baudRate");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("flowControl");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("stored values")
            << "COM4" << int(BaudRate::Baud9600) << int(DataBits::Data8) << int(StopBits::OneStop)
            << int(Parity::NoParity) << int(FlowControl::NoFlowControl)
            << QStringList({"COM4", "9600", "8", "1", "None", "None"});
        // The port is in no list and has blanks at both ends: it must be shown unchanged, neither
        // trimmed nor replaced by a listed one.
        QTest::newRow("unlisted port, hardware flow")
            << " my port " << int(BaudRate::Baud115200) << int(DataBits::Data7) << int(StopBits::TwoStop)
            << int(Parity::EvenParity) << int(FlowControl::HardwareFlowControl)
            << QStringList({" my port ", "115200", "7", "2", "Even", "HardWare"});
        QTest::newRow("software flow")
            << "/dev/ttyUSB0" << int(BaudRate::Baud921600) << int(DataBits::Data5)
            << int(StopBits::OneAndHalfStop) << int(Parity::SpaceParity)
            << int(FlowControl::SoftwareFlowControl)
            << QStringList({"/dev/ttyUSB0", "921600", "5", "1.5", "Space", "Software"});
    }

    void fieldsShowTheCurrentSettings() {
        QFETCH(QString, device);
        QFETCH(int, baudRate);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(int, parity);
        QFETCH(int, flowControl);
        QFETCH(QStringList, shown);
        SerialPort port;
        port.device = device;
        port.baudRate = BaudRate(baudRate);
        port.dataBits = DataBits(dataBits);
        port.stopBits = StopBits(stopBits);
        port.parity = Parity(parity);
        port.flowControl = FlowControl(flowControl);
        SerialSetupDialog dialog(port);
        QCOMPARE(shownPorts(&dialog), shown);
    }

    void okTakesTheTypedSettingsInAnyCase_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::newRow("lower case") << QStringList({"/dev/ttyUSB7", "115200", "7", "2", "even", "hardware"});
        QTest::newRow("upper case") << QStringList({"/dev/ttyUSB7", "115200", "7", "2", "EVEN", "HARDWARE"});
        QTest::newRow("mixed case") << QStringList({"/dev/ttyUSB7", "115200", "7", "2", "eVeN", "hArDwArE"});
    }

    void okTakesTheTypedSettingsInAnyCase() {
        QFETCH(QStringList, typed);
        SerialPort port;
        // The typed texts are paired with the fields by position, so a row of the data must keep
        // the order of the names below.
        answerSetupDialog(port, [&](QWidget *dialog) {
            int field = 0;
            for (const char *name :
                 {"PortCombo", "BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"})
                type(comboNamed(dialog, name), typed[field++]);
            QTest::mouseClick(dialog->findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        });
        // The conversion keeps the settings part of the port, so its open state does not enter the
        // comparison. In this initializer parity comes before stop bits, the reverse of their
        // order on the screen.
        QCOMPARE(SerialSettings(port),
                 (SerialSettings{"/dev/ttyUSB7", BaudRate::Baud115200, DataBits::Data7, Parity::EvenParity,
                                 StopBits::TwoStop, FlowControl::HardwareFlowControl}));
    }

    // The Port field takes exactly what is typed, even where a listed port begins with it, and Return in
    // it presses OK.
    void portFieldTakesWhatIsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pressReturn");
        // This text begins both /dev/ttyUSB10 and /dev/ttyUSB11 in the test's list, so a field
        // that completed its input would turn it into one of them.
        QTest::newRow("the beginning of a listed port") << "/dev/ttyUSB1" << true;
        QTest::newRow("the beginning of a listed port, OK clicked") << "/dev/ttyUSB1" << false;
        QTest::newRow("a listed name without its number") << "/dev/ttyS" << true;
        QTest::newRow("a listed port in other letters") << "/DEV/TTYS0" << true;
        QTest::newRow("a listed port") << "/dev/ttyUSB11" << true;
        QTest::newRow("not listed, blanks around") << " not listed " << true;
    }

    void portFieldTakesWhatIsTyped() {
        QFETCH(QString, typed);
        QFETCH(bool, pressReturn);
        SerialSettings settings;
        // A list given here instead of the machine's ports makes the prefixes and the differences
        // in case the same everywhere.
        SerialSetupDialog dialog(settings, {"/dev/ttyS0", "/dev/ttyUSB10", "/dev/ttyUSB11"});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QComboBox *port = comboNamed(&dialog, "PortCombo");
        QLineEdit *field = port->lineEdit();
        QTest::mouseClick(field, Qt::LeftButton);
        // The line edit of an editable combo hands its focus to the combo, so the combo is what
        // the dialog reports, not the field that was clicked.
        QCOMPARE(dialog.focusWidget(), port);
        // Selects the text already there, so that the first key typed replaces it.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, typed);
        // Checked before the dialog is accepted, so that a text changed while typing is told apart
        // from one changed by OK.
        QCOMPARE(field->text(), typed);
        if (pressReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(dialog.findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(settings.device, typed);
    }

    void portChosenFromTheList() {
        SerialSettings settings;
        SerialSetupDialog dialog(settings, {"/dev/ttyS0", "/dev/ttyUSB10", "/dev/ttyUSB11"});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QComboBox *port = comboNamed(&dialog, "PortCombo");
        port->showPopup();
        QAbstractItemView *list = port->view();
        // The popup may take a moment to appear and to go, so both states are waited for rather
        // than checked at once.
        QTRY_VERIFY(list->isVisible());
        // Row 1 is the second item, /dev/ttyUSB10. The click goes to the viewport because
        // visualRect gives positions in the viewport's coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(1, 0)).center());
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(port->currentText(), QStringLiteral("/dev/ttyUSB10"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        QCOMPARE(settings.device, QStringLiteral("/dev/ttyUSB10"));
    }

    // Each item of a list gives the setting it stands for.
    void eachChoiceGivesItsSetting() {
        const char *names[] = {"BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"};
        for (const char *name : names) {
            // OK ends a dialog, so each item gets fresh settings and a new dialog. The number of
            // items is known once the combo exists, hence the exit inside the loop.
            for (int index = 0;; ++index) {
                SerialSettings settings;
                SerialSetupDialog dialog(settings, QStringList{});
                QComboBox *combo = comboNamed(&dialog, name);
                if (index == combo->count())
                    break;
                combo->setCurrentIndex(index);
                dialog.findChild<QPushButton *>("OkButton")->click();
                const QString label = combo->itemText(index);
                // Translates every setting back to its label, so the result can be compared with
                // the text of the item chosen.
                const QMap<QString, QString> chosen{
                    {"BaudCombo", BaudRateChoices.label(settings.baudRate)},
                    {"DataBitsCombo", DataBitsChoices.label(settings.dataBits)},
                    {"StopBitsCombo", StopBitsChoices.label(settings.stopBits)},
                    {"ParityCombo", ParityChoices.label(settings.parity)},
                    {"FlowCombo", FlowControlChoices.label(settings.flowControl)}};
                QCOMPARE(chosen[name], label);
                // The four fields left alone must still give what they show, which catches a
                // choice stored in the wrong setting. The names are compared as QByteArray because
                // comparing two char pointers would compare addresses.
                for (const char *other : names)
                    if (QByteArray(other) != name)
                        QCOMPARE(chosen[other], comboNamed(&dialog, other)->currentText());
            }
        }
    }

    void okClosesAnOpenPort() {
        PtyPort board;
        PtyLine &line = board.line;
        SerialPort &port = board.port;
        // Sent before the dialog opens, so the line has one known frame from the time the port was
        // open.
        port.writeFrame(RelayOffFrame);
        answerSetupDialog(port, [](QWidget *dialog) {
            QTest::mouseClick(dialog->findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        });
        QVERIFY(!port.active());
        QCOMPARE(port.device, line.path());
        // With the port closed, writeFrame still returns the full 4 bytes, so its result does not
        // tell whether the frame left. The next check does: the line holds the OFF frame alone.
        QCOMPARE(port.writeFrame(RelayOnFrame), 4);
        QCOMPARE(line.sync(), QByteArray(RelayOffFrame.data(), 4));
    }

    void cancelChangesNothing_data() {
        QTest::addColumn<QString>("dismissal");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }

    void cancelChangesNothing() {
        QFETCH(QString, dismissal);
        SerialSettings settings;
        // Set to something other than the "mark" typed later, so that a change of parity kept by
        // mistake would show in the comparison.
        settings.parity = Parity::OddParity;
        PtyPort board(settings);
        SerialPort &port = board.port;
        // A copy of the settings part, taken before the dialog can touch the port.
        const SerialSettings before = port;
        answerSetupDialog(port, [&](QWidget *dialog) {
            type(comboNamed(dialog, "PortCombo"), QStringLiteral("/dev/ttyUSB7"));
            type(comboNamed(dialog, "BaudCombo"), QStringLiteral("110"));
            type(comboNamed(dialog, "ParityCombo"), QStringLiteral("mark"));
            if (dismissal == "cancel")
                QTest::mouseClick(dialog->findChild<QPushButton *>("CancelButton"), Qt::LeftButton);
            else if (dismissal == "escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        });
        QCOMPARE(SerialSettings(port), before);
        QVERIFY(port.active());
        // An unchanged state alone would not show that the connection still works, so a frame must
        // also arrive at the other end.
        port.writeFrame(RelayOnFrame);
        QCOMPARE(board.line.waitForBytes(4), QByteArray(RelayOnFrame.data(), 4));
    }
};

// Makes the QApplication that widgets need before running the slots. The moc file is included
// after it because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestSerialSetupDialog)
#include "test_serial_setup_dialog.moc"
