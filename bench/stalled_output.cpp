// stalled_output: how build/programmateurd answers while a reader of what it writes has stopped. Run by
// hand after the build:
//
//   build/bench/stalled_output [read|stderr|notify]...
//
// Each case (all three by default) is a fresh service with a pseudo-terminal as its board, a table that
// switches at the starts of the 3rd to 6th seconds after the start, SIGHUP 1.5 s after the last switching
// and SIGTERM 1 s after that:
// - read: everything is read, for comparison;
// - stderr: standard error is a pipe filled before the start whose reader never reads;
// - notify: the notify socket is never read, and WATCHDOG_USEC=300000 fills its queue within a second.
// It prints the time from the start to READY=1, each frame's delay after the boundary of its second, from
// SIGHUP to RELOADING=1 and to READY=1, from SIGTERM to STOPPING=1, to the OFF frame and to the exit. What
// does not come within 15 s is "none"; a service that has not ended 15 s after SIGTERM is killed. Where
// the notify socket is not read, READY=1 and the rest are not seen: "-".
#include "tests/support/notify_socket.h"
#include "tests/support/pty_line.h"
#include "tests/support/schedule_bytes.h"
#include "time/clock.h"
#include "time/local_zone.h"
#include "time/locale_items.h"
#include "time/time_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace programmateur;

namespace {

constexpr int WaitMs = 15000;

QByteArray timeTextOf(std::int64_t second) {
    const LocalZone zone;
    return QByteArray::fromStdString(timeText(zone.localTimeOfDay(second), readSystemLocaleItems()));
}

QString millisecondsOf(std::optional<qint64> ms) {
    return ms ? QString::number(*ms) + " ms" : QStringLiteral("none");
}

// A pipe whose reader never reads, filled until it takes nothing more; the writing end is blocking again,
// as a stream systemd hands a service is.
struct FullPipe {
    FullPipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const QByteArray chunk(4096, 'x');
        while (::write(fds[1], chunk.constData(), static_cast<std::size_t>(chunk.size())) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
    }
    ~FullPipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

void runCase(const QString &kind) {
    QTemporaryDir dir;
    PtyLine board;
    const bool readNotify = kind != "notify";
    NotifySocket notify(dir.filePath("notify"),
                        readNotify ? NotifySocket::Reading::Now : NotifySocket::Reading::Later);
    std::optional<FullPipe> pipe;
    if (kind == "stderr")
        pipe.emplace();

    const std::int64_t base = floorDiv(systemClock().wallMs(), 1000) + 3;
    QFile table(dir.filePath("Recette0.txt"));
    table.open(QIODevice::WriteOnly);
    table.write(ScheduleHeader + timeTextOf(base) + "," + timeTextOf(base + 1) + "\r\n" +
                timeTextOf(base + 2) + "," + timeTextOf(base + 3) + "\r\n");
    table.close();

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "JOURNAL_STREAM"})
        environment.remove(name);
    environment.insert("NOTIFY_SOCKET", notify.path());
    if (!readNotify)
        environment.insert("WATCHDOG_USEC", "300000");
    service.setProcessEnvironment(environment);
    const int errorFd = pipe ? pipe->fds[1] : -1;
    if (pipe)
        service.setChildProcessModifier([errorFd] { ::dup2(errorFd, STDERR_FILENO); });
    else
        service.setStandardErrorFile(QProcess::nullDevice());
    std::int64_t sent = systemClock().wallMs();
    service.start(QCoreApplication::applicationDirPath() + "/../programmateurd",
                  {"--port", board.path(), "--dir", dir.path()});
    service.waitForStarted(WaitMs);

    // Milliseconds from sent to the first message from index from on that starts with text.
    const auto messageAfter = [&](const QByteArray &text, qsizetype from) -> std::optional<qint64> {
        if (!readNotify)
            return std::nullopt;
        const auto left = static_cast<int>(std::max<std::int64_t>(0, sent + WaitMs - systemClock().wallMs()));
        const qsizetype at =
            notify.waitFor([&](const QByteArray &m) { return m.startsWith(text); }, from, left);
        if (at < 0)
            return std::nullopt;
        return notify.messages()[static_cast<std::size_t>(at)].wallMs - sent;
    };
    const auto readyMs = messageAfter("READY=1", 0);

    // Each frame after its boundary: the first frame is the resumed state, OFF, then ON, OFF, ON, OFF.
    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds((base + 4) * 1000)));
    board.waitForBytes(qsizetype{4} * 5, WaitMs);
    QStringList delays;
    for (int frame = 1; frame <= 4; ++frame) {
        const std::int64_t arrival = board.arrivalMs(qsizetype{frame} * 4);
        delays << (arrival < 0 ? QStringLiteral("none")
                               : QString::number(arrival - (base + frame - 1) * 1000) + " ms");
    }

    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds((base + 4) * 1000 + 500)));
    const qsizetype before = readNotify ? qsizetype(notify.messages().size()) : 0;
    sent = systemClock().wallMs();
    ::kill(static_cast<pid_t>(service.processId()), SIGHUP);
    const auto reloadingMs = messageAfter("RELOADING=1", before);
    const auto reloadedMs = messageAfter("READY=1", before);

    std::this_thread::sleep_until(
        std::chrono::system_clock::time_point(std::chrono::milliseconds((base + 5) * 1000 + 500)));
    const qsizetype received = board.received().size();
    const qsizetype stopFrom = readNotify ? qsizetype(notify.messages().size()) : 0;
    sent = systemClock().wallMs();
    QElapsedTimer sinceTerm;
    sinceTerm.start();
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    const auto stoppingMs = messageAfter("STOPPING=1", stopFrom);
    std::optional<qint64> offMs;
    if (board.waitForBytes(received + 4, WaitMs).size() >= received + 4)
        offMs = board.arrivalMs(received) - sent;
    std::optional<qint64> exitMs;
    if (service.waitForFinished(static_cast<int>(std::max<qint64>(0, WaitMs - sinceTerm.elapsed()))))
        exitMs = sinceTerm.elapsed();
    else
        service.kill();
    service.waitForFinished(WaitMs);

    const QString unseen = QStringLiteral("-");
    std::printf("%-7s ready %-9s frames %-40s SIGHUP: RELOADING %-9s READY %-9s SIGTERM: STOPPING %-9s "
                "OFF %-9s exit %s\n",
                qPrintable(kind), qPrintable(readNotify ? millisecondsOf(readyMs) : unseen),
                qPrintable(delays.join(", ")), qPrintable(readNotify ? millisecondsOf(reloadingMs) : unseen),
                qPrintable(readNotify ? millisecondsOf(reloadedMs) : unseen),
                qPrintable(readNotify ? millisecondsOf(stoppingMs) : unseen),
                qPrintable(millisecondsOf(offMs)), qPrintable(millisecondsOf(exitMs)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    QStringList cases = application.arguments().mid(1);
    if (cases.isEmpty())
        cases = {"read", "stderr", "notify"};
    for (const QString &kind : cases) {
        if (kind != "read" && kind != "stderr" && kind != "notify") {
            std::fprintf(stderr, "usage: %s [read|stderr|notify]...\n", argv[0]);
            return 2;
        }
    }
    for (const QString &kind : cases) {
        // Early in a second, so that the table's first time is well ahead of the start.
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::milliseconds((floorDiv(systemClock().wallMs(), 1000) + 1) * 1000 + 50)));
        runCase(kind);
    }
    return 0;
}
