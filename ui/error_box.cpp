/*
 * Composes the text of a failure and asks the user whether to go on or abort. The call blocks in
 * the box's own event loop until it is answered, and the answer is only returned: acting on Abort
 * is up to the caller.
 */
#include "ui/error_box.h"

#include "control/reporter.h"
#include "system/standard_error.h"

#include <QMessageBox>
#include <QPushButton>

#include <new>

namespace programmateur {

QString errorBoxText(const QString &message, const QString &detail) {
    return failureSentence(message) + (detail.isEmpty() ? QString() : u'\n' + detail) +
           QStringLiteral(
               "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
}

ErrorBoxChoice showErrorBox(QWidget *owner, const QString &message, const QString &detail) {
    try {
        QMessageBox box(owner);
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QStringLiteral("Programmateur"));
        // A port or file name may hold markup; it is shown as it stands, with the text's line breaks.
        box.setTextFormat(Qt::PlainText);
        box.setText(errorBoxText(message, detail));
        QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
        QPushButton *abort = box.addButton(QStringLiteral("Abort"), QMessageBox::RejectRole);
        ok->setObjectName(QStringLiteral("OkButton"));
        abort->setObjectName(QStringLiteral("AbortButton"));
        box.setDefaultButton(ok);
        // Needed because Abort has the reject role, which Qt would otherwise pick for Esc.
        box.setEscapeButton(ok);
        box.exec();
        // Anything but a click on Abort counts as Ok, also when no button was clicked.
        return box.clickedButton() == abort ? ErrorBoxChoice::Abort : ErrorBoxChoice::Ok;
    } catch (const std::bad_alloc &) {
        // The detail is left out here; only the bare message is written.
        writeStandardErrorLine(message);
        return ErrorBoxChoice::Ok;
    }
}

} // namespace programmateur
