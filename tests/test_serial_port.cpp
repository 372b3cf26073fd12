/*
 * Tests SerialPort on pseudo-terminals, where the test itself plays the relay board at the far
 * end. A PtyLine is the board's end of the line, and a PtyPort pairs such a line with a port that
 * is already open. Bytes go in through writeFrame and are compared with what waitForBytes, sync or
 * received give on the board's side, while QSignalSpy counts the reports of stalls and losses.
 * Tests of exclusive use add a second SerialPort, a helper process or a forked child that competes
 * for the same device. The tests share the two frame constants and one directory of links, so they
 * do not depend on the order they run in.
 */
#include "relay/relay_frames.h"
#include "relay/serial_line.h"
#include "relay/serial_port.h"
#include "system/file_name.h"
#include "tests/support/child_limits.h"
#include "tests/support/failure_of.h"
#include "tests/support/pty_line.h"
#include "tests/support/pty_port.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace {

// The length is passed along, so a zero byte inside a frame does not end the copy.
QByteArray bytes(std::string_view frame) {
    return QByteArray(frame.data(), static_cast<qsizetype>(frame.size()));
}

// Byte array copies of the two frames, so that expected line contents can be written as sums such
// as On + Off + On.
const QByteArray On = bytes(RelayOnFrame);
const QByteArray Off = bytes(RelayOffFrame);

// How a board holds the line.
enum class Hold { ReaderStops, Xoff };

// The board holds the line; returns what it has not read yet of what came before, which it gets first
// once it reads again.
QByteArray holdLine(PtyLine &line, Hold hold) {
    // The line may already hold bytes the board has not taken. They reach it before any later
    // frame, so callers put them in front of what they expect.
    if (hold == Hold::ReaderStops)
        return line.stopReading();
    // 0x13 is XOFF. The board keeps reading in this case, so no backlog is left and the result is
    // empty.
    line.deliver("\x13");
    return {};
}

// Takes the same hold that holdLine was given: a reader that stopped has to resume, while a line
// stopped by XOFF needs XON, 0x11.
void release(PtyLine &line, Hold hold) {
    if (hold == Hold::ReaderStops)
        line.resumeReading();
    else
        line.deliver("\x11");
}

// The line settings that a pseudo-terminal keeps, as "<baud> <stop bits>" and the flow and checking flags
// set. It refuses data bits and parity: it always carries 8 bits without parity.
QString describe(const termios &tio) {
    // Maps speed constants to their decimal names, because a speed_t value need not equal the baud
    // rate it stands for.
    const std::pair<speed_t, const char *> speeds[] = {
        {B110, "110"},       {B300, "300"},       {B600, "600"},       {B1200, "1200"},    {B2400, "2400"},
        {B4800, "4800"},     {B9600, "9600"},     {B19200, "19200"},   {B38400, "38400"},  {B57600, "57600"},
        {B115200, "115200"}, {B230400, "230400"}, {B460800, "460800"}, {B921600, "921600"}};
    // Stays "?" when the line has a speed outside the table, so a comparison with an expected rate
    // fails visibly.
    QString text = QStringLiteral("?");
    for (const auto &[speed, name] : speeds)
        if (cfgetospeed(&tio) == speed)
            text = name;
    // The & binds tighter than the ?:, so this tests the CSTOPB bit and then appends one of the
    // two texts. The flags follow in a fixed order: 19200 baud, one stop bit, parity checking and
    // software flow control read "19200 1 inpck ixon ixoff".
    text += tio.c_cflag & CSTOPB ? " 2" : " 1";
    if (tio.c_iflag & INPCK)
        text += " inpck";
    if (tio.c_iflag & IXON)
        text += " ixon";
    if (tio.c_iflag & IXOFF)
        text += " ixoff";
    if (tio.c_cflag & CRTSCTS)
        text += " crtscts";
    return text;
}

// Every line setting of a pseudo-terminal, for comparing two states exactly.
QString exactly(const termios &tio) {
    // Flag words are printed in octal and both speeds are included, so a change of a single bit or
    // of one direction's speed makes the strings differ.
    QString text =
        QString::asprintf("iflag %o oflag %o cflag %o lflag %o speed %u/%u cc", tio.c_iflag, tio.c_oflag,
                          tio.c_cflag, tio.c_lflag, cfgetispeed(&tio), cfgetospeed(&tio));
    // The control characters are part of the state too: a changed VSTART or VMIN shows here and in
    // none of the flag words.
    for (const cc_t c : tio.c_cc)
        text += QString::asprintf(" %02x", c);
    return text;
}

// The error of an open() of path by the user nobody, 0 when it succeeds. Root passes the kernel's exclusive
// flag, so the open runs in a child that drops to nobody first.
int openErrorAsNobody(const QString &path) {
    // Encoded before the fork, so that the child has nothing left to do but make system calls.
    const QByteArray name = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        constexpr id_t Nobody = 65534;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. A user other than root skips the drop. Exit code 255 marks a failed drop, apart
        // from the error numbers that open() gives.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(255);
        // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
        // becoming the controlling terminal. The child leaves through _exit, so it runs none of
        // the parent's exit handlers and flushes none of its buffers.
        const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    // A failed fork or wait, or a child ended by a signal, gives -1. That matches neither 0 nor
    // EBUSY, so the caller's comparison fails instead of passing by accident.
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// QTest runs the private slots as tests. A slot whose name ends in _data fills a table for the
// slot of the same name, which then runs once per row and reads its columns with QFETCH. A failing
// QCOMPARE or QVERIFY returns from the function it stands in, so state outside the test has to be
// restored before the checks.
class TestSerialPort : public QObject {
    Q_OBJECT

    // Holds links that tests' data rows name.
    QTemporaryDir links_;

private slots:
    void writesTheBytesExactlyAsGiven_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::newRow("ON frame") << QList<QByteArray>{bytes(RelayOnFrame)};
        QTest::newRow("OFF frame") << QList<QByteArray>{bytes(RelayOffFrame)};
        QTest::newRow("two ON frames") << QList<QByteArray>{bytes(RelayOnFrame), bytes(RelayOnFrame)};
        // All values from 0 to 255 include newline, carriage return, XON and XOFF, which a
        // terminal left in its usual mode would translate or swallow.
        QByteArray everyByte;
        for (int value = 0; value < 256; ++value)
            everyByte.append(char(value));
        QTest::newRow("every byte value") << QList<QByteArray>{everyByte};
    }

    void writesTheBytesExactlyAsGiven() {
        QFETCH(QList<QByteArray>, writes);
        PtyPort board;
        QVERIFY(board.port.active());
        QByteArray expected;
        // Inside this loop `bytes` is the array being written and hides the helper function of
        // that name.
        for (const QByteArray &bytes : writes) {
            // writeFrame returns the number of bytes it was given, here the whole array.
            QCOMPARE(board.port.writeFrame(
                         std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
                     bytes.size());
            expected += bytes;
        }
        QCOMPARE(board.line.waitForBytes(expected.size()), expected);
    }

    // A write to a closed port reports the full length, 4, as if it had been sent. The check is
    // therefore made on the line, both before the first open and after a close.
    void closedPortSendsNothing() {
        PtyLine line;
        SerialPort port;
        port.device = line.path();
        QCOMPARE(port.writeFrame(RelayOffFrame), 4);
        port.open();
        port.close();
        QCOMPARE(port.writeFrame(RelayOffFrame), 4);
        // The ON frame written once the port is open again is the first byte on the line.
        port.open();
        port.writeFrame(RelayOnFrame);
        // Had either OFF frame been kept for later, it would stand in front of the ON frame here.
        QCOMPARE(line.sync(), bytes(RelayOnFrame));
    }

    // COM and a number n, in upper or lower case, stands for /dev/ttyS followed by n - 1, for n
    // from 1 to 2147483647: COM4 gives ttyS3. A name that does not fit this form exactly comes
    // back unchanged.
    void devicePathOfAName_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("path");
        QTest::newRow("COM4") << "COM4"
                              << "/dev/ttyS3";
        QTest::newRow("lower case") << "com4"
                                    << "/dev/ttyS3";
        QTest::newRow("mixed case") << "cOm4"
                                    << "/dev/ttyS3";
        QTest::newRow("leading zero") << "COM04"
                                      << "/dev/ttyS3";
        QTest::newRow("first port") << "COM1"
                                    << "/dev/ttyS0";
        QTest::newRow("borrow across digits") << "COM100"
                                              << "/dev/ttyS99";
        QTest::newRow("largest int") << "COM2147483647"
                                     << "/dev/ttyS2147483646";
        // One more than the largest 32-bit int: the name is passed on as it is and does not wrap
        // to some other port.
        QTest::newRow("beyond an int") << "COM2147483648"
                                       << "COM2147483648";
        QTest::newRow("far beyond, leading zeros") << "COM000100000000000000000000"
                                                   << "COM000100000000000000000000";
        QTest::newRow("COM0") << "COM0"
                              << "COM0";
        QTest::newRow("COM00") << "COM00"
                               << "COM00";
        QTest::newRow("COM alone") << "COM"
                                   << "COM";
        QTest::newRow("a path") << "/dev/x"
                                << "/dev/x";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("trailing blank") << "COM4 "
                                        << "COM4 ";
        QTest::newRow("sign") << "COM+4"
                              << "COM+4";
        QTest::newRow("not a number") << "COM4a"
                                      << "COM4a";
        QTest::newRow("other prefix") << "LPT1"
                                      << "LPT1";
    }

    void devicePathOfAName() {
        QFETCH(QString, device);
        QFETCH(QString, path);
        QCOMPARE(SerialPort::devicePath(device), path);
    }

    // The message carries the path after the translation of COM names, so COM250 is reported as
    // /dev/ttyS249, while COM0, which has no such path, is reported as given.
    void failedOpenNamesThePathTriedAndChangesNothing_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("message");
        QTest::newRow("absent port") << "COM250"
                                     << "Could not open device /dev/ttyS249";
        QTest::newRow("COM0") << "COM0"
                              << "Could not open device COM0";
        QTest::newRow("number beyond an int") << "COM99999999999"
                                              << "Could not open device COM99999999999";
        QTest::newRow("missing path") << "/nonexistent/tty"
                                      << "Could not open device /nonexistent/tty";
        QTest::newRow("not a serial device") << "/dev/null"
                                             << "Could not open device /dev/null";
        QTest::newRow("empty") << ""
                               << "Could not open device ";
        // Each would open a new pseudo-terminal that no board is on.
        QTest::newRow("pseudo-terminal multiplexer") << "/dev/ptmx"
                                                     << "Could not open device /dev/ptmx";
        QTest::newRow("multiplexer of the pts file system") << "/dev/pts/ptmx"
                                                            << "Could not open device /dev/pts/ptmx";
        // QFile::link fails when the name is taken, and links_ lives as long as the test object,
        // so a link that is already there is accepted.
        const QString link = links_.filePath("relay");
        QVERIFY(QFile::exists(link) || QFile::link("/dev/ptmx", link));
        QTest::newRow("link to the multiplexer") << link << "Could not open device " + link;
    }

    void failedOpenNamesThePathTriedAndChangesNothing() {
        QFETCH(QString, device);
        QFETCH(QString, message);
        // The "absent port" row needs a machine without this device, because COM250 would
        // otherwise name a real one.
        QVERIFY(!QFile::exists("/dev/ttyS249"));
        SerialPort port;
        port.device = device;
        port.baudRate = BaudRate::Baud19200;
        // Copies the settings alone, without the open state. The baud rate was changed above, so a
        // failed open that put defaults back would be noticed.
        const SerialSettings before = port;
        QCOMPARE(failureOf([&] { port.open(); }), message);
        QVERIFY(!port.active());
        QCOMPARE(SerialSettings(port), before);
        // After the failure the port behaves like one that was never opened: the write is accepted
        // with its full length.
        QCOMPARE(port.writeFrame(RelayOnFrame), 4);
    }

    // The port list: the ports Qt finds, then the links of the link directory by name, as paths there;
    // a directory that is missing or empty adds nothing.
    void portListEndsWithTheLinksByName() {
        PtyLine first, second;
        QTemporaryDir links, empty;
        // The B link is made before the A link, so a list in order of creation would differ from
        // the expected one.
        QVERIFY(QFile::link(second.path(), links.filePath("usb-Relay_B-if00")));
        QVERIFY(QFile::link(first.path(), links.filePath("usb-Relay_A-if00")));
        // With an empty directory the list holds what Qt finds on this machine. It serves as the
        // baseline, so the test works whatever ports the machine has.
        const QStringList bare = serialPortNames(empty.path());
        QCOMPARE(serialPortNames(empty.filePath("missing")), bare);
        const QStringList names = serialPortNames(links.path());
        const QStringList byName{links.filePath("usb-Relay_A-if00"), links.filePath("usb-Relay_B-if00")};
        QCOMPARE(names, bare + byName);
    }

    void relativeNameIsOpenedAsGiven() {
        PtyLine line;
        QTemporaryDir dir;
        const QString link = line.linkIn(dir);
        QVERIFY(!link.isEmpty());
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        SerialPort port;
        port.device = QFileInfo(link).fileName();
        // The outcome is kept in a string and checked after the working directory is back. A check
        // that failed in between would return with the process still inside a temporary directory
        // that is about to be deleted.
        const QString failure = failureOf([&] { port.open(); });
        QDir::setCurrent(before);
        QCOMPARE(failure, NoFailure);
        port.writeFrame(RelayOnFrame);
        QCOMPARE(line.waitForBytes(4), bytes(RelayOnFrame));
    }

    // A name that is not UTF-8, as a command line gives it, opens the device byte for byte; the failure to
    // open one names it with its bytes escaped.
    void nameThatIsNotUtf8IsOpenedByteForByte() {
        PtyLine line;
        QTemporaryDir dir;
        // 0xFF and 0xFE occur nowhere in valid UTF-8. The link is made with symlink() itself, so
        // these bytes reach the file system without a trip through QString.
        const QByteArray link = QFile::encodeName(dir.path()) + "/relay-\xFF\xFE";
        QCOMPARE(::symlink(QFile::encodeName(line.path()).constData(), link.constData()), 0);
        SerialPort port;
        port.device = fileNameFromBytes(link);
        QCOMPARE(failureOf([&] { port.open(); }), NoFailure);
        port.writeFrame(RelayOnFrame);
        QCOMPARE(line.waitForBytes(4), bytes(RelayOnFrame));
        port.close();

        SerialPort missing;
        missing.device = fileNameFromBytes(QFile::encodeName(dir.path()) + "/gone-\xFF");
        // The doubled backslash stands for one in the message, so the byte 0xFF appears as the
        // four characters \xff.
        QCOMPARE(failureOf([&] { missing.open(); }), "Could not open device " + dir.path() + "/gone-\\xff");
    }

    void openDeviceCannotBeOpenedAgain_data() {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("same name") << false;
        QTest::newRow("symbolic link") << true;
    }

    void openDeviceCannotBeOpenedAgain() {
        QFETCH(bool, throughALink);
        PtyLine line;
        QTemporaryDir dir;
        QString second = line.path();
        if (throughALink)
            second = line.linkIn(dir);
        SerialPort other;
        // Set up outside the inner block, so the same object that is refused while the first port
        // lives can try again after that port is destroyed.
        other.device = second;
        {
            SerialPort first;
            first.device = line.path();
            first.open();
            QCOMPARE(failureOf([&] { other.open(); }), "Could not open device " + second);
            QVERIFY(!other.active());
            QVERIFY(first.active());
            // The refused attempt must not have harmed the port that holds the device, so a frame
            // still has to get through.
            first.writeFrame(RelayOnFrame);
            QCOMPARE(line.waitForBytes(4), bytes(RelayOnFrame));
        }
        // Destroying the first closed it, so the device is free.
        QCOMPARE(failureOf([&] { other.open(); }), NoFailure);
    }

    void openDeviceCannotBeOpenedByAnotherProcess() {
        PtyPort board;
        SerialPort &port = board.port;
        QTemporaryDir dir;
        const QString link = board.line.linkIn(dir);
        QVERIFY(!link.isEmpty());
        // Starts the helper and waits up to ten seconds for its first output, so that the attempt
        // to open is over when this returns. The tests expect exit code 1 and the failure message
        // when the device is taken, and "opened" when it was free.
        auto helperOpening = [](const QString &device) {
            auto helper = std::make_unique<QProcess>();
            helper->start(QStringLiteral(OPEN_HELPER), {device});
            helper->waitForReadyRead(10000);
            return helper;
        };

        for (const QString &device : {board.line.path(), link}) {
            auto helper = helperOpening(device);
            QVERIFY(helper->waitForFinished(10000));
            QCOMPARE(helper->exitCode(), 1);
            QCOMPARE(helper->readAllStandardOutput().trimmed(), "Could not open device " + device.toUtf8());
        }
        port.close();

        // Now the roles are swapped: the helper holds the device, through the link, and the port
        // in this process is refused under the direct path.
        auto holder = helperOpening(link);
        QCOMPARE(holder->readAllStandardOutput().trimmed(), QByteArray("opened"));
        QCOMPARE(failureOf([&] { port.open(); }), "Could not open device " + board.line.path());
        // The end of its input is the helper's sign to finish. Its exit frees the device, and the
        // open below then succeeds.
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(10000));
        QCOMPARE(failureOf([&] { port.open(); }), NoFailure);
    }

    // A second instance names the device by another path; its failed open must leave the first instance's
    // line settings and exclusive hold as they were.
    void failedSecondOpenLeavesTheFirstHoldAlone_data() {
        QTest::addColumn<bool>("inAnotherProcess");
        QTest::newRow("another process") << true;
        QTest::newRow("this process") << false;
    }

    void failedSecondOpenLeavesTheFirstHoldAlone() {
        QFETCH(bool, inAnotherProcess);
        PtyLine line;
        QTemporaryDir dir;
        const QString link = line.linkIn(dir);
        QVERIFY(!link.isEmpty());
        // Only the exclusive flag may keep nobody out.
        QCOMPARE(::chmod(QFile::encodeName(line.path()).constData(), 0666), 0);
        // Shows that the user nobody can open the device while no port holds it. Without this
        // baseline, the EBUSY below could not be put down to the first port.
        QCOMPARE(openErrorAsNobody(line.path()), 0);

        SerialPort first;
        first.device = line.path();
        // Rate, parity, stop bits and flow control all differ from the 9600 baud, one stop bit
        // line of a default port, so a second open that reset any of them would change the string
        // taken below.
        first.baudRate = BaudRate::Baud19200;
        first.parity = Parity::EvenParity;
        first.stopBits = StopBits::TwoStop;
        first.flowControl = FlowControl::SoftwareFlowControl;
        first.open();
        const QString held = exactly(line.settings());
        QCOMPARE(openErrorAsNobody(line.path()), EBUSY);

        const QString failure = "Could not open device " + link;
        if (inAnotherProcess) {
            QProcess second;
            second.start(QStringLiteral(OPEN_HELPER), {link});
            QVERIFY(second.waitForFinished(10000));
            QCOMPARE(second.exitCode(), 1);
            QCOMPARE(QString::fromLocal8Bit(second.readAllStandardOutput().trimmed()), failure);
        } else {
            SerialPort second;
            second.device = link;
            QCOMPARE(failureOf([&] { second.open(); }), failure);
        }

        // The refused open may have touched the line before it failed, so the complete state is
        // compared, and the exclusive hold is probed once more.
        QCOMPARE(exactly(line.settings()), held);
        QCOMPARE(openErrorAsNobody(line.path()), EBUSY);
        first.writeFrame(RelayOnFrame);
        QCOMPARE(line.waitForBytes(4), bytes(RelayOnFrame));
    }

    // With one descriptor left, the claim takes it and Qt finds none for its lock file: the reason is the
    // system's, not a program holding the device.
    void tooFewDescriptorsAreTheReason() {
        if (UnderAddressSanitizer)
            QSKIP(LimitsUnderSanitizer);
        PtyLine line;
        // Every number up to the highest in use is filled, so that the one above is the one free below
        // the limit.
        int highest = -1;
        // The entries are links to terminals, pipes and the like, and QDir::System keeps the ones
        // that are not regular files in the list.
        for (const QString &name : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        std::vector<UniqueFd> held;
        // open() returns the lowest free number, so the gaps fill up first. If 9 is the highest in
        // use, the loop runs until it gets 10. Closing 10 again leaves it as the only free number,
        // and a limit of 11 allows 0 to 10.
        do {
            held.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            QVERIFY(held.back().valid());
        } while (held.back().get() <= highest);
        highest = held.back().get();
        held.pop_back(); // frees `highest`, the one descriptor left
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        // The limit is one more than the highest number allowed. Only the soft limit goes down,
        // because an unprivileged process could not raise a lowered hard limit again.
        const rlimit one{static_cast<rlim_t>(highest) + 1, before.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &one), 0);
        SerialPort port;
        port.device = line.path();
        QString reason;
        try {
            port.open();
        } catch (const PortOpenError &error) {
            reason = QString::fromStdString(error.reason());
        }
        // Restored before the checks, since a failing one would leave the later tests with almost
        // no descriptors.
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        QCOMPARE(reason, QString("Too many open files"));
        QVERIFY(!port.active());
    }

    // Opening an open port does nothing: it neither applies the changed settings nor tries the new
    // device name, which does not exist and would make the open fail.
    void openWhileOpenKeepsTheFirstSettings() {
        PtyPort board;
        SerialPort &port = board.port;
        port.baudRate = BaudRate::Baud115200;
        port.parity = Parity::EvenParity;
        port.stopBits = StopBits::TwoStop;
        port.flowControl = FlowControl::SoftwareFlowControl;
        port.device = QStringLiteral("/nonexistent/tty");
        port.open();
        QVERIFY(port.active());
        // The line still has the values it was opened with, so assigning to the port's fields does
        // not reach an open device.
        QCOMPARE(describe(board.line.settings()), QStringLiteral("9600 1"));
        port.writeFrame(RelayOnFrame);
        QCOMPARE(board.line.waitForBytes(4), bytes(RelayOnFrame));
    }

    // The enums travel as int columns and are cast back in the test. The pseudo-terminal keeps
    // neither data bits nor the kind of parity, so even, odd, mark and space parity all show as
    // "inpck" alone.
    void lineFollowsTheSettings_data() {
        QTest::addColumn<int>("baudRate");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("flowControl");
        QTest::addColumn<QString>("line");
        QTest::newRow("stored values")
            << int(BaudRate::Baud9600) << int(DataBits::Data8) << int(Parity::NoParity)
            << int(StopBits::OneStop) << int(FlowControl::NoFlowControl) << "9600 1";
        QTest::newRow("even parity, hardware flow")
            << int(BaudRate::Baud115200) << int(DataBits::Data7) << int(Parity::EvenParity)
            << int(StopBits::TwoStop) << int(FlowControl::HardwareFlowControl) << "115200 2 inpck crtscts";
        QTest::newRow("odd parity, software flow")
            << int(BaudRate::Baud19200) << int(DataBits::Data6) << int(Parity::OddParity)
            << int(StopBits::OneStop) << int(FlowControl::SoftwareFlowControl) << "19200 1 inpck ixon ixoff";
        QTest::newRow("mark parity") << int(BaudRate::Baud110) << int(DataBits::Data5)
                                     << int(Parity::MarkParity) << int(StopBits::OneStop)
                                     << int(FlowControl::NoFlowControl) << "110 1 inpck";
        QTest::newRow("space parity")
            << int(BaudRate::Baud921600) << int(DataBits::Data8) << int(Parity::SpaceParity)
            << int(StopBits::TwoStop) << int(FlowControl::NoFlowControl) << "921600 2 inpck";
        // A refused setting does not fail the open: the line stays at one stop bit and the rate
        // still applies.
        QTest::newRow("1.5 stop bits refused, port stays open")
            << int(BaudRate::Baud1200) << int(DataBits::Data8) << int(Parity::NoParity)
            << int(StopBits::OneAndHalfStop) << int(FlowControl::NoFlowControl) << "1200 1";
    }

    void lineFollowsTheSettings() {
        QFETCH(int, baudRate);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(int, flowControl);
        QFETCH(QString, line);
        SerialSettings settings;
        settings.baudRate = BaudRate(baudRate);
        settings.dataBits = DataBits(dataBits);
        settings.parity = Parity(parity);
        settings.stopBits = StopBits(stopBits);
        settings.flowControl = FlowControl(flowControl);
        const PtyPort board(settings);
        QVERIFY(board.port.active());
        const termios tio = board.line.settings();
        QCOMPARE(describe(tio), line);
        // Raw transfer: no line editing, signals, translation or stripping in either direction.
        QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY | PARMRK | BRKINT), tcflag_t(0));
        // The flow control characters have to be XON and XOFF in all rows, also in those where
        // flow control is off.
        QCOMPARE(int(tio.c_cc[VSTART]), 0x11);
        QCOMPARE(int(tio.c_cc[VSTOP]), 0x13);
    }

    // These rates are not in the table that describe uses, so the test checks that the port opens
    // and carries a frame, not which speed the line got.
    void nonStandardRatesStillOpen() {
        for (BaudRate rate :
             {BaudRate::Baud14400, BaudRate::Baud56000, BaudRate::Baud128000, BaudRate::Baud256000}) {
            SerialSettings settings;
            settings.baudRate = rate;
            PtyPort board(settings);
            QVERIFY(board.port.active());
            board.port.writeFrame(RelayOffFrame);
            QCOMPARE(board.line.waitForBytes(4), bytes(RelayOffFrame));
        }
    }

    void closeSendsWhatWasWrittenAndReleasesTheDevice() {
        PtyPort board;
        board.port.writeFrame(RelayOffFrame);
        // The result true means that what was written has left. A held line gives false, as
        // closeOnAHeldLineReturnsWithinTheBound shows.
        QVERIFY(board.port.close());
        QVERIFY(!board.port.active());
        QCOMPARE(board.line.waitForBytes(4), bytes(RelayOffFrame));
        SerialPort other;
        other.device = board.line.path();
        other.open();
        QVERIFY(other.active());
    }

    void closeOnAClosedPortDoesNothing() {
        PtyLine line;
        SerialPort port;
        port.device = line.path();
        // Watches that an ordinary close, or one on a port that is not open, is not reported as a
        // lost device.
        QSignalSpy lost(&port, &SerialPort::deviceLost);
        port.close();
        port.open();
        port.close();
        port.close();
        QVERIFY(!port.active());
        QCOMPARE(lost.count(), 0);
        QVERIFY(line.received().isEmpty());
    }

    // A board that holds the line: it stops reading, or sends XOFF. Each write returns within its bound,
    // the stall is reported once over several frames, and the board that reads again gets the frame of
    // the last write, once. XOFF is data when the line has no software flow control: nothing stalls.
    void heldLineDoesNotHoldTheWrites_data() {
        QTest::addColumn<int>("flowControl");
        QTest::addColumn<int>("hold");
        QTest::addColumn<bool>("stalls");
        QTest::newRow("reader stops") << int(FlowControl::NoFlowControl) << int(Hold::ReaderStops) << true;
        QTest::newRow("XOFF, software flow control")
            << int(FlowControl::SoftwareFlowControl) << int(Hold::Xoff) << true;
        QTest::newRow("XOFF without flow control")
            << int(FlowControl::NoFlowControl) << int(Hold::Xoff) << false;
        QTest::newRow("XOFF with hardware flow control")
            << int(FlowControl::HardwareFlowControl) << int(Hold::Xoff) << false;
    }

    void heldLineDoesNotHoldTheWrites() {
        QFETCH(int, flowControl);
        QFETCH(int, hold);
        QFETCH(bool, stalls);
        SerialSettings settings;
        settings.flowControl = FlowControl(flowControl);
        PtyPort board(settings);
        PtyLine &line = board.line;
        SerialPort &port = board.port;
        QSignalSpy stalled(&port, &SerialPort::writeStalled);
        QSignalSpy resumed(&port, &SerialPort::writeResumed);
        QSignalSpy lost(&port, &SerialPort::deviceLost);
        const QByteArray unread = holdLine(line, Hold(hold));

        // The frame in the middle differs, so the result tells what was kept: a queue of all three
        // would arrive as On + Off + On, while a stalled line is to deliver a single On.
        for (const QByteArray &frame : {On, Off, On}) {
            QElapsedTimer writing;
            writing.start();
            QCOMPARE(port.writeFrame(std::string_view(frame.constData(), static_cast<size_t>(frame.size()))),
                     4);
            // The bound is in milliseconds and applies to each write, including those made after
            // the stall was found.
            QVERIFY2(writing.elapsed() < 1000, QByteArray::number(writing.elapsed()));
        }
        QVERIFY(port.active());
        if (!stalls) {
            QCOMPARE(line.sync(), On + Off + On);
            QCOMPARE(stalled.count(), 0);
            return;
        }
        QCOMPARE(stalled.count(), 1);
        QCOMPARE(stalled.first().first().toString(),
                 "Could not write to device " + line.path() +
                     ": the board does not take the frames; the relay will be set when it reads again");

        release(line, Hold(hold));
        // QTRY_COMPARE runs the event loop while it waits, which lets the port notice that the
        // line takes bytes again and send the frame it kept.
        QTRY_COMPARE(line.received(), unread + On);
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(resumed.first().first().toString(), "Device " + line.path() + " takes the frames again");
        // Checked again with sync, so that a second copy of the frame arriving just after the
        // match would be seen.
        QCOMPARE(line.sync(), unread + On);

        // The next frame goes out as usual.
        port.writeFrame(RelayOffFrame);
        QCOMPARE(line.sync(), unread + On + Off);
        QCOMPARE(stalled.count(), 1);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(lost.count(), 0);
    }

    // Closing does not wait for a held line either: the port is closed, the frame it held is dropped, and
    // the device can be opened again.
    void closeOnAHeldLineReturnsWithinTheBound_data() {
        QTest::addColumn<int>("hold");
        QTest::newRow("reader stops") << int(Hold::ReaderStops);
        QTest::newRow("XOFF") << int(Hold::Xoff);
    }

    void closeOnAHeldLineReturnsWithinTheBound() {
        QFETCH(int, hold);
        SerialSettings settings;
        // Set for both rows, because XOFF holds the line only under software flow control.
        settings.flowControl = FlowControl::SoftwareFlowControl;
        PtyPort board(settings);
        PtyLine &line = board.line;
        SerialPort &port = board.port;
        holdLine(line, Hold(hold));
        port.writeFrame(RelayOffFrame);
        QElapsedTimer closing;
        closing.start();
        // The frame did not leave, and close says so: it returns while the line is still held.
        QVERIFY(!port.close());
        QVERIFY2(closing.elapsed() < 1000, QByteArray::number(closing.elapsed()));
        QVERIFY(!port.active());

        // XON goes alone: the line, closed, is back to its first settings, which would echo a byte behind it.
        if (Hold(hold) == Hold::Xoff)
            line.send("\x11");
        else
            line.resumeReading();
        // After a reader that stopped, this is the filler it had not read, and after XOFF it may
        // be empty. The comparison below holds for both lengths, and an OFF frame that had
        // survived the close would break it.
        const QByteArray after = line.sync();
        QCOMPARE(after, QByteArray(after.size(), PtyLine::Filler));
        SerialPort other;
        other.device = line.path();
        other.open();
        other.writeFrame(RelayOnFrame);
        QCOMPARE(line.sync(), after + On);
    }

    // A line that is held and then unplugged: the loss is found as without the hold.
    void unpluggedWhileHeld() {
        SerialSettings settings;
        settings.flowControl = FlowControl::SoftwareFlowControl;
        PtyPort board(settings);
        QSignalSpy lost(&board.port, &SerialPort::deviceLost);
        holdLine(board.line, Hold::Xoff);
        board.port.writeFrame(RelayOnFrame);
        board.line.closeMaster();
        // No write is made while waiting: the event loop has to find the loss, although output is
        // still held back.
        QTRY_VERIFY(!board.port.active());
        board.port.writeFrame(RelayOffFrame);
        QCOMPARE(lost.count(), 1);
        // The message is the plain one for a lost device, without the text about a board that
        // takes no frames.
        QCOMPARE(lost.first().first().toString(), "Could not write to device " + board.line.path());
    }

    // A pseudo-terminal sends at once whatever its baud rate: a slow line is a board that reads slowly
    // here. While bytes keep leaving, nothing stalls and nothing is discarded.
    void slowLineIsNoStall() {
        PtyPort board;
        PtyLine &line = board.line;
        SerialPort &port = board.port;
        QSignalSpy stalled(&port, &SerialPort::writeStalled);
        QByteArray bytes;
        // The pattern runs 0, 7, 14 and so on and repeats after 251 bytes. That length does not
        // divide the usual buffer sizes, so a lost, doubled or swapped block would show in the
        // comparison.
        for (int i = 0; i < 16 * 1024; ++i)
            bytes.append(char(i * 7 % 251));
        // The board has a backlog and reads it slowly: the bytes written trickle out behind it.
        const QByteArray unread = line.stopReading();
        line.resumeReading(256, 10);
        QElapsedTimer writing;
        writing.start();
        port.writeFrame(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        QVERIFY2(writing.elapsed() < 1000, QByteArray::number(writing.elapsed()));
        // The board takes the bytes slowly, so the wait may last 20 seconds, longer than
        // QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(line.received().size(), unread.size() + bytes.size(), 20000);
        QCOMPARE(line.received(), unread + bytes);
        QCOMPARE(stalled.count(), 0);
    }

    // The loss can be found in two ways, by a write that fails or by the event loop between
    // writes. Both have to end in one report and a closed port.
    void unpluggedDeviceClosesThePortOnce_data() {
        QTest::addColumn<bool>("eventLoopFirst");
        QTest::newRow("found by the write") << false;
        QTest::newRow("found between writes") << true;
    }

    void unpluggedDeviceClosesThePortOnce() {
        QFETCH(bool, eventLoopFirst);
        PtyPort board;
        PtyLine &line = board.line;
        SerialPort &port = board.port;
        QSignalSpy lost(&port, &SerialPort::deviceLost);
        line.closeMaster();
        if (eventLoopFirst) {
            QTRY_VERIFY(!port.active());
            QCOMPARE(lost.count(), 1);
        }
        // The count is the full 4 even though the device is gone: the loss is told through
        // deviceLost and active(), not through the result.
        QCOMPARE(port.writeFrame(RelayOnFrame), 4);
        QVERIFY(!port.active());
        // Gives a second report, should one be queued, the time to arrive before the signals are
        // counted.
        QTest::qWait(100);
        QCOMPARE(port.writeFrame(RelayOffFrame), 4);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.first().first().toString(), "Could not write to device " + line.path());
    }

    void queuedOutputIsCounted() {
        // A socket's unread bytes count as queued output, like bytes a held serial line has not sent.
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        QCOMPARE(queuedOutputBytes(ends[0]), 0);
        QCOMPARE(::write(ends[0], "\xA0\x01\x00\xA1", 4), ssize_t(4));
        QVERIFY(queuedOutputBytes(ends[0]) > 0);
        char frame[4];
        // Reading at the other end empties the queue, so the count falls back to 0.
        QCOMPARE(::read(ends[1], frame, 4), ssize_t(4));
        QCOMPARE(queuedOutputBytes(ends[0]), 0);
        ::close(ends[0]);
        ::close(ends[1]);
        // The descriptor is closed by now, so the query itself fails, and that counts as nothing
        // queued.
        QCOMPARE(queuedOutputBytes(ends[0]), 0);
    }
};

// Supplies a main with a QCoreApplication and no GUI, which gives the signals, the processes and
// the QTRY waits their event loop. The include below is needed because a class with Q_OBJECT is
// declared in a source file.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "test_serial_port.moc"
