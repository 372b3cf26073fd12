#include "ui/error_box.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringEncoder>

#include <cstdio>
#include <new>

namespace programmateur {

namespace {

// Writes message and a line break to standard error in UTF-8, through a buffer on the stack: it runs
// when there is no memory left for the box.
void WriteToStandardError(const QString &message) noexcept {
    constexpr qsizetype ChunkSize = 64;
    char buffer[4 * ChunkSize + 1];
    QStringEncoder utf8(QStringEncoder::Utf8);
    const QStringView text(message);
    for (qsizetype start = 0; start < text.size(); start += ChunkSize) {
        // A surrogate pair cut between two chunks is joined by the encoder's state.
        const char *end = utf8.appendToBuffer(buffer, text.mid(start, ChunkSize));
        std::fwrite(buffer, 1, static_cast<std::size_t>(end - buffer), stderr);
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

QString ErrorBoxText(const QString &message) {
    return FailureSentence(message) +
           QStringLiteral(
               "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.");
}

TErrorBoxChoice ShowErrorBox(QWidget *owner, const QString &message) {
    try {
        QMessageBox box(owner);
        box.setObjectName(QStringLiteral("ErrorBox"));
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
        // A port or file name may hold markup; it is shown as it stands, with the text's line breaks.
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
    } catch (const std::bad_alloc &) {
        WriteToStandardError(message);
        return TErrorBoxChoice::Ok;
    }
}

} // namespace programmateur
