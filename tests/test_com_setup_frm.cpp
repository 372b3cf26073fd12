/*
 * Drives the serial setup dialog with simulated clicks and keys, then checks what it shows and
 * which settings it leaves behind. Some tests build the dialog directly on a settings object and
 * read that object afterwards. Others go through a port's ShowSetupDialog, which does not return
 * until the dialog is closed, so the answer is scheduled before the call. Fields and buttons are
 * found by object name, so the names in the strings here must match those the dialog gives its
 * children.
 */
#include "relay/relay_frames.h"
#include "relay/serial_port.h"
#include "tests/support/pty_line.h"
#include "tests/support/pty_port.h"
#include "ui/com_setup_frm.h"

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

// Callers use the result unchecked, so name must be the object name of an existing combo box.
QComboBox *Combo(QWidget *dialog, const char *name) {
    return dialog->findChild<QComboBox *>(name);
}

QStringList Items(const QComboBox *combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// What the six fields show, top to bottom.
QStringList Shown(QWidget *dialog) {
    QStringList texts;
    // The expected lists in fieldsShowTheCurrentSettings_data follow this order, with stop bits
    // before parity.
    for (const char *name :
         {"PortCombo", "BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"})
        texts << Combo(dialog, name)->currentText();
    return texts;
}

// Shows port's setup dialog and lets answer act on it once it is open.
void AnswerSetupDialog(TSerialPort &port, const std::function<void(QWidget *)> &answer) {
    bool answered = false;
    // Nothing is checked in here: a failed check would return before the dialog is closed and leave the
    // test waiting. Whether the dialog was found and answered is checked once it is closed.
    QTimer::singleShot(0, &port, [&] {
        // The timer fires once the dialog's own event loop runs, so the dialog is already the
        // active modal widget. The captured locals are still alive then, because ShowSetupDialog
        // has not returned.
        QWidget *dialog = QApplication::activeModalWidget();
        // The cast comes first: it yields null for no dialog or for one of another type, and
        // nothing is then waited for or answered.
        if (qobject_cast<TComSetupFrm *>(dialog) && QTest::qWaitForWindowActive(dialog)) {
            answer(dialog);
            answered = true;
        }
        // Closes the dialog if it never became active or if answer left it open; otherwise
        // ShowSetupDialog would not return.
        if (dialog && dialog->isVisible())
            dialog->close();
    });
    port.ShowSetupDialog([](TSerialSettings &settings) { return ExecComSetupFrm(settings, nullptr); });
    // A failure here returns from this helper only. The calling test goes on to its own checks,
    // which may then fail as well.
    QVERIFY(answered);
}

void Type(QComboBox *combo, const QString &text) {
    // An editable field would keep its old text and add the new to it. The other fields have no
    // line edit: keys typed there search the list for an item beginning with the letters typed so
    // far, whatever their case.
    if (combo->isEditable())
        combo->lineEdit()->clear();
    QTest::keyClicks(combo, text);
}

} // namespace

// Each slot builds its own port, settings and dialog, and the class holds no fields, so no test
// depends on another having run. A slot ending in _data supplies the rows for the slot of the same
// name without that ending.
class TestComSetupFrm : public QObject {
    Q_OBJECT

private slots:
    void layoutAndStartingFocus() {
        TSerialPort port;
        TComSetupFrm dialog(port);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
        QCOMPARE(dialog.size(), QSize(261, 272));
        // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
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
        for (const QLabel *label : dialog.findChildren<QLabel *>()) {
            labels << label->text();
            QCOMPARE(label->x(), 6);
        }
        // findChildren gives the labels in the order they were added to their parent, so this list
        // also fixes their creation order.
        QCOMPARE(labels,
                 QStringList({"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"}));
        const QList<QComboBox *> combos = dialog.findChildren<QComboBox *>();
        for (int row = 0; row < combos.size(); ++row) {
            QCOMPARE(combos[row]->x(), 102);
            QCOMPARE(combos[row]->width(), 152);
            // A step of 25 to 35 pixels passes. The difference is signed before 30 is taken off,
            // so the combo boxes must also have been created from top to bottom.
            if (row > 0) // rows about 30 pixels apart
                QVERIFY(qAbs(combos[row]->y() - combos[row - 1]->y() - 30) <= 5);
        }

        // QFontInfo describes the font actually found on the machine, while font() gives the one
        // asked for. The family is therefore checked on the request, which holds even where that
        // font is not installed.
        const QFontInfo font(cancel->font());
        QVERIFY(font.bold());
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(cancel->font().family(), QStringLiteral("MS Sans Serif"));
    }

    void fieldsListTheChoicesInOrder() {
        TSerialPort port;
        TComSetupFrm dialog(port);
        QVERIFY(Combo(&dialog, "PortCombo")->isEditable());
        // The ports differ from machine to machine, so the list is compared with a fresh query
        // instead of fixed names.
        QCOMPARE(Items(Combo(&dialog, "PortCombo")), GetSerialPortNames());
        QCOMPARE(Items(Combo(&dialog, "BaudCombo")),
                 QStringList({"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                              "56000", "57600", "115200", "128000", "230400", "256000", "460800", "921600"}));
        QCOMPARE(Items(Combo(&dialog, "DataBitsCombo")), QStringList({"8", "7", "6", "5"}));
        QCOMPARE(Items(Combo(&dialog, "StopBitsCombo")), QStringList({"1", "1.5", "2"}));
        QCOMPARE(Items(Combo(&dialog, "ParityCombo")), QStringList({"None", "Odd", "Even", "Mark", "Space"}));
        // The comparison is case-sensitive, so the capital W in "HardWare" is part of the expected
        // label.
        QCOMPARE(Items(Combo(&dialog, "FlowCombo")), QStringList({"None", "Software", "HardWare"}));
        for (const char *name : {"BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"})
            QVERIFY(!Combo(&dialog, name)->isEditable());
    }

    void fieldsShowTheCurrentSettings_data() {
        QTest::addColumn<QString>("device");
        // The enum values travel through the table as int and are cast back to their own types in
        // the test.
        QTest::addColumn<int>("baudRate");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("flowControl");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("stored values")
            << "COM4" << int(br__9600) << int(db8bits) << int(sbOne) << int(pNone) << int(fcNone)
            << QStringList({"COM4", "9600", "8", "1", "None", "None"});
        // The blanks around the name must survive: the Port field shows the device as stored,
        // neither trimmed nor replaced by a listed port.
        QTest::newRow("unlisted port, hardware flow")
            << " my port " << int(br115200) << int(db7bits) << int(sbTwo) << int(pEven) << int(fcHardware)
            << QStringList({" my port ", "115200", "7", "2", "Even", "HardWare"});
        QTest::newRow("software flow")
            << "/dev/ttyUSB0" << int(br921600) << int(db5bits) << int(sbOneAndHalf) << int(pSpace)
            << int(fcXonXoff) << QStringList({"/dev/ttyUSB0", "921600", "5", "1.5", "Space", "Software"});
    }

    void fieldsShowTheCurrentSettings() {
        QFETCH(QString, device);
        QFETCH(int, baudRate);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(int, parity);
        QFETCH(int, flowControl);
        QFETCH(QStringList, shown);
        TSerialPort port;
        port.Device = device;
        port.BaudRate = TBaudRate(baudRate);
        port.DataBits = TDataBits(dataBits);
        port.StopBits = TStopBits(stopBits);
        port.Parity = TParity(parity);
        port.FlowControl = TFlowControl(flowControl);
        // The settings have to be in place before this line, since the fields are read right after
        // construction, without showing the dialog.
        TComSetupFrm dialog(port);
        QCOMPARE(Shown(&dialog), shown);
    }

    void okTakesTheTypedSettingsInAnyCase_data() {
        QTest::addColumn<QStringList>("typed");
        // The rows differ only in the case of the parity and flow control words, and all must give
        // the same settings.
        QTest::newRow("lower case") << QStringList({"/dev/ttyUSB7", "115200", "7", "2", "even", "hardware"});
        QTest::newRow("upper case") << QStringList({"/dev/ttyUSB7", "115200", "7", "2", "EVEN", "HARDWARE"});
        QTest::newRow("mixed case") << QStringList({"/dev/ttyUSB7", "115200", "7", "2", "eVeN", "hArDwArE"});
    }

    void okTakesTheTypedSettingsInAnyCase() {
        QFETCH(QStringList, typed);
        TSerialPort port;
        AnswerSetupDialog(port, [&](QWidget *dialog) {
            // Pairs each name with the next text of typed, so a row needs six texts in this order.
            int field = 0;
            for (const char *name :
                 {"PortCombo", "BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"})
                Type(Combo(dialog, name), typed[field++]);
            QTest::mouseClick(dialog->findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        });
        // The initializer takes parity before stop bits, unlike the order of the fields in the
        // dialog, so pEven stands ahead of sbTwo.
        QCOMPARE(TSerialSettings(port),
                 (TSerialSettings{"/dev/ttyUSB7", br115200, db7bits, pEven, sbTwo, fcHardware}));
    }

    // The Port field takes exactly what is typed, even where a listed port begins with it, and Return in
    // it presses OK.
    void portFieldTakesWhatIsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pressReturn");
        // Both /dev/ttyUSB10 and /dev/ttyUSB11 in the test's list begin with this text, so a field
        // that completed its input would turn it into one of them.
        QTest::newRow("the beginning of a listed port") << "/dev/ttyUSB1" << true;
        QTest::newRow("the beginning of a listed port, OK clicked") << "/dev/ttyUSB1" << false;
        QTest::newRow("a listed name without its number") << "/dev/ttyS" << true;
        // Differs from the listed /dev/ttyS0 only in case, so a match that ignored case would put
        // the listed spelling in its place.
        QTest::newRow("a listed port in other letters") << "/DEV/TTYS0" << true;
        QTest::newRow("a listed port") << "/dev/ttyUSB11" << true;
        QTest::newRow("not listed, blanks around") << " not listed " << true;
    }

    void portFieldTakesWhatIsTyped() {
        QFETCH(QString, typed);
        QFETCH(bool, pressReturn);
        TSerialSettings settings;
        // A fixed port list keeps the test independent of the machine. The dialog writes its
        // result into settings, which must therefore outlive it.
        TComSetupFrm dialog(settings, {"/dev/ttyS0", "/dev/ttyUSB10", "/dev/ttyUSB11"});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QComboBox *port = Combo(&dialog, "PortCombo");
        QLineEdit *field = port->lineEdit();
        QTest::mouseClick(field, Qt::LeftButton);
        // The line edit passes its focus on to the combo box, so the combo box is reported
        // although the click landed on the line edit.
        QCOMPARE(dialog.focusWidget(), port);
        // Selects the text already there, so that the typed text replaces it.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, typed);
        // Checked before the dialog is accepted, to tell a change made while typing from one made
        // by OK.
        QCOMPARE(field->text(), typed);
        if (pressReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(dialog.findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(settings.Device, typed);
    }

    void portChosenFromTheList() {
        TSerialSettings settings;
        TComSetupFrm dialog(settings, {"/dev/ttyS0", "/dev/ttyUSB10", "/dev/ttyUSB11"});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QComboBox *port = Combo(&dialog, "PortCombo");
        port->showPopup();
        QAbstractItemView *list = port->view();
        // The list may need some turns of the event loop to open or close, so both are awaited.
        QTRY_VERIFY(list->isVisible());
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport. Row
        // 1, counted from 0, is /dev/ttyUSB10.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(1, 0)).center());
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(port->currentText(), QStringLiteral("/dev/ttyUSB10"));
        QTest::mouseClick(dialog.findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        QCOMPARE(settings.Device, QStringLiteral("/dev/ttyUSB10"));
    }

    // Each item of a list gives the setting it stands for.
    void eachChoiceGivesItsSetting() {
        const char *names[] = {"BaudCombo", "DataBitsCombo", "StopBitsCombo", "ParityCombo", "FlowCombo"};
        for (const char *name : names) {
            // The number of items is known only once a dialog exists, so the loop ends from
            // inside: with 18 baud rates it stops at index 18. Each item gets fresh settings and a
            // fresh dialog, so no earlier choice carries over.
            for (int index = 0;; ++index) {
                TSerialSettings settings;
                TComSetupFrm dialog(settings, QStringList{});
                QComboBox *combo = Combo(&dialog, name);
                if (index == combo->count())
                    break;
                combo->setCurrentIndex(index);
                dialog.findChild<QPushButton *>("OkButton")->click();
                const QString label = combo->itemText(index);
                // Turns the stored settings back into labels, so that each can be compared with
                // the text its field shows.
                const QMap<QString, QString> chosen{
                    {"BaudCombo", BaudRateChoices.Label(settings.BaudRate)},
                    {"DataBitsCombo", DataBitsChoices.Label(settings.DataBits)},
                    {"StopBitsCombo", StopBitsChoices.Label(settings.StopBits)},
                    {"ParityCombo", ParityChoices.Label(settings.Parity)},
                    {"FlowCombo", FlowControlChoices.Label(settings.FlowControl)}};
                QCOMPARE(chosen[name], label);
                // The fields left alone must still agree with their settings, which catches a
                // choice stored in the wrong one. QByteArray makes the comparison go by content,
                // not by pointer.
                for (const char *other : names)
                    if (QByteArray(other) != name)
                        QCOMPARE(chosen[other], Combo(&dialog, other)->currentText());
            }
        }
    }

    void okClosesAnOpenPort() {
        TPtyPort board;
        TPtyLine &line = board.Line;
        TSerialPort &port = board.Port;
        // Puts a frame on the line while the port is open, to compare with the write after OK.
        port.WriteData(RelayOffFrame);
        AnswerSetupDialog(port, [](QWidget *dialog) {
            QTest::mouseClick(dialog->findChild<QPushButton *>("OkButton"), Qt::LeftButton);
        });
        // OK closes the port even though no field was changed.
        QVERIFY(!port.Active());
        QCOMPARE(port.Device, line.Path());
        // A write to the closed port still reports all 4 bytes, yet the line holds only the
        // earlier frame: the second one is dropped without an error.
        QCOMPARE(port.WriteData(RelayOnFrame), 4);
        QCOMPARE(line.Sync(), QByteArray(RelayOffFrame.data(), 4));
    }

    void cancelChangesNothing_data() {
        // The text selects the branch in the test; anything but "cancel" and "escape" closes the
        // window directly.
        QTest::addColumn<QString>("dismissal");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }

    void cancelChangesNothing() {
        QFETCH(QString, dismissal);
        TSerialSettings settings;
        settings.Parity = pOdd;
        TPtyPort board(settings);
        TSerialPort &port = board.Port;
        // Copies the settings part of the port, so later changes to the port do not reach it.
        const TSerialSettings before = port;
        AnswerSetupDialog(port, [&](QWidget *dialog) {
            // Three fields are changed first, so that a dismissal that stored them would show in
            // the comparison below.
            Type(Combo(dialog, "PortCombo"), QStringLiteral("/dev/ttyUSB7"));
            Type(Combo(dialog, "BaudCombo"), QStringLiteral("110"));
            Type(Combo(dialog, "ParityCombo"), QStringLiteral("mark"));
            if (dismissal == "cancel")
                QTest::mouseClick(dialog->findChild<QPushButton *>("CancelButton"), Qt::LeftButton);
            else if (dismissal == "escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        });
        QCOMPARE(TSerialSettings(port), before);
        // Unlike OK, a dismissal leaves the port open, and the frame written next must still reach
        // the board.
        QVERIFY(port.Active());
        port.WriteData(RelayOnFrame);
        QCOMPARE(board.Line.WaitForBytes(4), QByteArray(RelayOnFrame.data(), 4));
    }
};

// The test class is declared in this source file, so its moc output has to be included here for
// the program to link.
QTEST_MAIN(TestComSetupFrm)
#include "test_com_setup_frm.moc"
