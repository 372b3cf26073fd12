#include "system/log.h"

#include "system/standard_error.h"

#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace programmateur {

namespace {

// 0 until the format is known, then 1 + LogFormat.
std::atomic<int> format{0};

} // namespace

bool standardErrorIsTheJournal() noexcept {
#ifdef _WIN32
    return false;
#else
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status {};
    return ::fstat(2, &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
#endif
}

void setLogFormat(LogFormat value) noexcept {
    format.store(1 + static_cast<int>(value), std::memory_order_relaxed);
}

LogFormat logFormat() noexcept {
    int known = format.load(std::memory_order_relaxed);
    if (known == 0) {
        const LogFormat found = standardErrorIsTheJournal() ? LogFormat::Journal : LogFormat::Plain;
        // Another thread may have found or set it meanwhile: the first value stays.
        format.compare_exchange_strong(known, 1 + static_cast<int>(found), std::memory_order_relaxed);
        known = format.load(std::memory_order_relaxed);
    }
    return static_cast<LogFormat>(known - 1);
}

void sendQtMessagesToTheLog() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            writeLogLine(LogPriority::Info, message);
            break;
        case QtWarningMsg:
            writeLogLine(LogPriority::Warning, message);
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            writeLogLine(LogPriority::Error, message);
            break;
        }
    });
}

void writeLogLine(LogPriority priority, QAnyStringView line) noexcept {
    const char prefix[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>', '\0'};
    writeStandardErrorLine(logFormat() == LogFormat::Journal ? prefix : "", line);
}

} // namespace programmateur
