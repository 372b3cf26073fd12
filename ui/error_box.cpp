#include "ui/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace programmateur {

QString ErrorBoxText(const QString &message) {
    QString text = message;
    if (!text.isEmpty() && !text.endsWith(u'.'))
        text += u'.';
    return text + QStringLiteral(
                      "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
}

TErrorBoxChoice ShowErrorBox(QWidget *owner, const QString &message) {
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    box.setTextFormat(Qt::PlainText);
    box.setText(ErrorBoxText(message));
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton *abort = box.addButton(QStringLiteral("Abort"), QMessageBox::RejectRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    abort->setObjectName(QStringLiteral("AbortButton"));
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return box.clickedButton() == abort ? TErrorBoxChoice::Abort : TErrorBoxChoice::Ok;
}

} // namespace programmateur
