#include "relay/relay_frames.h"
#include "relay/serial_line.h"
#include "relay/serial_port.h"
#include "tests/support/failure_of.h"
#include "tests/support/pty_line.h"
#include "tests/support/pty_port.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace programmateur;

namespace {

QByteArray Bytes(std::string_view frame) {
    return QByteArray(frame.data(), static_cast<qsizetype>(frame.size()));
}

const QByteArray On = Bytes(RelayOnFrame);
const QByteArray Off = Bytes(RelayOffFrame);

// How a board holds the line.
enum class THold { ReaderStops, Xoff };

// The board holds the line; returns what it has not read yet of what came before, which it gets first
// once it reads again.
QByteArray Hold(TPtyLine &line, THold hold) {
    if (hold == THold::ReaderStops)
        return line.StopReading();
    line.Deliver("\x13");
    return {};
}

void Release(TPtyLine &line, THold hold) {
    if (hold == THold::ReaderStops)
        line.ResumeReading();
    else
        line.Deliver("\x11");
}

// The line settings that a pseudo-terminal keeps, as "<baud> <stop bits>" and the flow and checking flags
// set. It refuses data bits and parity: it always carries 8 bits without parity.
QString Describe(const termios &tio) {
    const std::pair<speed_t, const char *> speeds[] = {
        {B110, "110"},       {B300, "300"},       {B600, "600"},       {B1200, "1200"},    {B2400, "2400"},
        {B4800, "4800"},     {B9600, "9600"},     {B19200, "19200"},   {B38400, "38400"},  {B57600, "57600"},
        {B115200, "115200"}, {B230400, "230400"}, {B460800, "460800"}, {B921600, "921600"}};
    QString text = QStringLiteral("?");
    for (const auto &[speed, name] : speeds)
        if (cfgetospeed(&tio) == speed)
            text = name;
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
QString Exactly(const termios &tio) {
    QString text =
        QString::asprintf("iflag %o oflag %o cflag %o lflag %o speed %u/%u cc", tio.c_iflag, tio.c_oflag,
                          tio.c_cflag, tio.c_lflag, cfgetispeed(&tio), cfgetospeed(&tio));
    for (const cc_t c : tio.c_cc)
        text += QString::asprintf(" %02x", c);
    return text;
}

// The error of an open() of path by the user nobody, 0 when it succeeds. Root passes the kernel's exclusive
// flag, so the open runs in a child that drops to nobody first.
int OpenErrorAsNobody(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        constexpr id_t Nobody = 65534;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(255);
        const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

    // Holds links that tests' data rows name.
    QTemporaryDir links_;

private slots:
    void writesTheBytesExactlyAsGiven_data() {
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::newRow("ON frame") << QList<QByteArray>{Bytes(RelayOnFrame)};
        QTest::newRow("OFF frame") << QList<QByteArray>{Bytes(RelayOffFrame)};
        QTest::newRow("two ON frames") << QList<QByteArray>{Bytes(RelayOnFrame), Bytes(RelayOnFrame)};
        QByteArray everyByte;
        for (int value = 0; value < 256; ++value)
            everyByte.append(char(value));
        QTest::newRow("every byte value") << QList<QByteArray>{everyByte};
    }

    void writesTheBytesExactlyAsGiven() {
        QFETCH(QList<QByteArray>, writes);
        TPtyPort board;
        QVERIFY(board.Port.Active());
        QByteArray expected;
        for (const QByteArray &bytes : writes) {
            QCOMPARE(board.Port.WriteData(
                         std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
                     bytes.size());
            expected += bytes;
        }
        QCOMPARE(board.Line.WaitForBytes(expected.size()), expected);
    }

    void closedPortSendsNothing() {
        TPtyLine line;
        TSerialPort port;
        port.Device = line.Path();
        QCOMPARE(port.WriteData(RelayOffFrame), 4);
        port.Open();
        port.Close();
        QCOMPARE(port.WriteData(RelayOffFrame), 4);
        // The ON frame written once the port is open again is the first byte on the line.
        port.Open();
        port.WriteData(RelayOnFrame);
        QCOMPARE(line.Sync(), Bytes(RelayOnFrame));
    }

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
        QCOMPARE(TSerialPort::DevicePath(device), path);
    }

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
        const QString link = links_.filePath("relay");
        QVERIFY(QFile::exists(link) || QFile::link("/dev/ptmx", link));
        QTest::newRow("link to the multiplexer") << link << "Could not open device " + link;
    }

    void failedOpenNamesThePathTriedAndChangesNothing() {
        QFETCH(QString, device);
        QFETCH(QString, message);
        QVERIFY(!QFile::exists("/dev/ttyS249"));
        TSerialPort port;
        port.Device = device;
        port.BaudRate = br_19200;
        const TSerialSettings before = port;
        QCOMPARE(FailureOf([&] { port.Open(); }), message);
        QVERIFY(!port.Active());
        QCOMPARE(TSerialSettings(port), before);
        QCOMPARE(port.WriteData(RelayOnFrame), 4);
    }

    // The port list: the ports Qt finds, then the links of the link directory by name, as paths there;
    // a directory that is missing or empty adds nothing.
    void portListEndsWithTheLinksByName() {
        TPtyLine first, second;
        QTemporaryDir links, empty;
        QVERIFY(QFile::link(second.Path(), links.filePath("usb-Relay_B-if00")));
        QVERIFY(QFile::link(first.Path(), links.filePath("usb-Relay_A-if00")));
        const QStringList bare = GetSerialPortNames(empty.path());
        QCOMPARE(GetSerialPortNames(empty.filePath("missing")), bare);
        const QStringList names = GetSerialPortNames(links.path());
        const QStringList byName{links.filePath("usb-Relay_A-if00"), links.filePath("usb-Relay_B-if00")};
        QCOMPARE(names, bare + byName);
    }

    void relativeNameIsOpenedAsGiven() {
        TPtyLine line;
        QTemporaryDir dir;
        const QString link = line.LinkIn(dir);
        QVERIFY(!link.isEmpty());
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        TSerialPort port;
        port.Device = QFileInfo(link).fileName();
        const QString failure = FailureOf([&] { port.Open(); });
        QDir::setCurrent(before);
        QCOMPARE(failure, NoFailure);
        port.WriteData(RelayOnFrame);
        QCOMPARE(line.WaitForBytes(4), Bytes(RelayOnFrame));
    }

    void openDeviceCannotBeOpenedAgain_data() {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("same name") << false;
        QTest::newRow("symbolic link") << true;
    }

    void openDeviceCannotBeOpenedAgain() {
        QFETCH(bool, throughALink);
        TPtyLine line;
        QTemporaryDir dir;
        QString second = line.Path();
        if (throughALink)
            second = line.LinkIn(dir);
        TSerialPort other;
        other.Device = second;
        {
            TSerialPort first;
            first.Device = line.Path();
            first.Open();
            QCOMPARE(FailureOf([&] { other.Open(); }), "Could not open device " + second);
            QVERIFY(!other.Active());
            QVERIFY(first.Active());
            first.WriteData(RelayOnFrame);
            QCOMPARE(line.WaitForBytes(4), Bytes(RelayOnFrame));
        }
        // Destroying the first closed it, so the device is free.
        QCOMPARE(FailureOf([&] { other.Open(); }), NoFailure);
    }

    void openDeviceCannotBeOpenedByAnotherProcess() {
        TPtyPort board;
        TSerialPort &port = board.Port;
        QTemporaryDir dir;
        const QString link = board.Line.LinkIn(dir);
        QVERIFY(!link.isEmpty());
        auto helperOpening = [](const QString &device) {
            auto helper = std::make_unique<QProcess>();
            helper->start(QStringLiteral(OPEN_HELPER), {device});
            helper->waitForReadyRead(10000);
            return helper;
        };

        for (const QString &device : {board.Line.Path(), link}) {
            auto helper = helperOpening(device);
            QVERIFY(helper->waitForFinished(10000));
            QCOMPARE(helper->exitCode(), 1);
            QCOMPARE(helper->readAllStandardOutput().trimmed(), "Could not open device " + device.toUtf8());
        }
        port.Close();

        auto holder = helperOpening(link);
        QCOMPARE(holder->readAllStandardOutput().trimmed(), QByteArray("opened"));
        QCOMPARE(FailureOf([&] { port.Open(); }), "Could not open device " + board.Line.Path());
        holder->closeWriteChannel();
        QVERIFY(holder->waitForFinished(10000));
        QCOMPARE(FailureOf([&] { port.Open(); }), NoFailure);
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
        TPtyLine line;
        QTemporaryDir dir;
        const QString link = line.LinkIn(dir);
        QVERIFY(!link.isEmpty());
        // Only the exclusive flag may keep nobody out.
        QCOMPARE(::chmod(QFile::encodeName(line.Path()).constData(), 0666), 0);
        QCOMPARE(OpenErrorAsNobody(line.Path()), 0);

        TSerialPort first;
        first.Device = line.Path();
        first.BaudRate = br_19200;
        first.Parity = pEven;
        first.StopBits = sbTwo;
        first.FlowControl = fcXonXoff;
        first.Open();
        const QString held = Exactly(line.Settings());
        QCOMPARE(OpenErrorAsNobody(line.Path()), EBUSY);

        const QString failure = "Could not open device " + link;
        if (inAnotherProcess) {
            QProcess second;
            second.start(QStringLiteral(OPEN_HELPER), {link});
            QVERIFY(second.waitForFinished(10000));
            QCOMPARE(second.exitCode(), 1);
            QCOMPARE(QString::fromLocal8Bit(second.readAllStandardOutput().trimmed()), failure);
        } else {
            TSerialPort second;
            second.Device = link;
            QCOMPARE(FailureOf([&] { second.Open(); }), failure);
        }

        QCOMPARE(Exactly(line.Settings()), held);
        QCOMPARE(OpenErrorAsNobody(line.Path()), EBUSY);
        first.WriteData(RelayOnFrame);
        QCOMPARE(line.WaitForBytes(4), Bytes(RelayOnFrame));
    }

    void openWhileOpenKeepsTheFirstSettings() {
        TPtyPort board;
        TSerialPort &port = board.Port;
        port.BaudRate = br115200;
        port.Parity = pEven;
        port.StopBits = sbTwo;
        port.FlowControl = fcXonXoff;
        port.Device = QStringLiteral("/nonexistent/tty");
        port.Open();
        QVERIFY(port.Active());
        QCOMPARE(Describe(board.Line.Settings()), QStringLiteral("9600 1"));
        port.WriteData(RelayOnFrame);
        QCOMPARE(board.Line.WaitForBytes(4), Bytes(RelayOnFrame));
    }

    void lineFollowsTheSettings_data() {
        QTest::addColumn<int>("baudRate");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("flowControl");
        QTest::addColumn<QString>("line");
        QTest::newRow("stored values")
            << int(br__9600) << int(db8bits) << int(pNone) << int(sbOne) << int(fcNone) << "9600 1";
        QTest::newRow("even parity, hardware flow")
            << int(br115200) << int(db7bits) << int(pEven) << int(sbTwo) << int(fcHardware)
            << "115200 2 inpck crtscts";
        QTest::newRow("odd parity, software flow") << int(br_19200) << int(db6bits) << int(pOdd) << int(sbOne)
                                                   << int(fcXonXoff) << "19200 1 inpck ixon ixoff";
        QTest::newRow("mark parity") << int(br___110) << int(db5bits) << int(pMark) << int(sbOne)
                                     << int(fcNone) << "110 1 inpck";
        QTest::newRow("space parity")
            << int(br921600) << int(db8bits) << int(pSpace) << int(sbTwo) << int(fcNone) << "921600 2 inpck";
        QTest::newRow("1.5 stop bits refused, port stays open")
            << int(br__1200) << int(db8bits) << int(pNone) << int(sbOneAndHalf) << int(fcNone) << "1200 1";
    }

    void lineFollowsTheSettings() {
        QFETCH(int, baudRate);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(int, flowControl);
        QFETCH(QString, line);
        TSerialSettings settings;
        settings.BaudRate = TBaudRate(baudRate);
        settings.DataBits = TDataBits(dataBits);
        settings.Parity = TParity(parity);
        settings.StopBits = TStopBits(stopBits);
        settings.FlowControl = TFlowControl(flowControl);
        const TPtyPort board(settings);
        QVERIFY(board.Port.Active());
        const termios tio = board.Line.Settings();
        QCOMPARE(Describe(tio), line);
        // Raw transfer: no line editing, signals, translation or stripping in either direction.
        QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXANY | PARMRK | BRKINT), tcflag_t(0));
        QCOMPARE(int(tio.c_cc[VSTART]), 0x11);
        QCOMPARE(int(tio.c_cc[VSTOP]), 0x13);
    }

    void nonStandardRatesStillOpen() {
        for (TBaudRate rate : {br_14400, br_56000, br128000, br256000}) {
            TSerialSettings settings;
            settings.BaudRate = rate;
            TPtyPort board(settings);
            QVERIFY(board.Port.Active());
            board.Port.WriteData(RelayOffFrame);
            QCOMPARE(board.Line.WaitForBytes(4), Bytes(RelayOffFrame));
        }
    }

    void closeSendsWhatWasWrittenAndReleasesTheDevice() {
        TPtyPort board;
        board.Port.WriteData(RelayOffFrame);
        board.Port.Close();
        QVERIFY(!board.Port.Active());
        QCOMPARE(board.Line.WaitForBytes(4), Bytes(RelayOffFrame));
        TSerialPort other;
        other.Device = board.Line.Path();
        other.Open();
        QVERIFY(other.Active());
    }

    void closeOnAClosedPortDoesNothing() {
        TPtyLine line;
        TSerialPort port;
        port.Device = line.Path();
        QSignalSpy lost(&port, &TSerialPort::DeviceLost);
        port.Close();
        port.Open();
        port.Close();
        port.Close();
        QVERIFY(!port.Active());
        QCOMPARE(lost.count(), 0);
        QVERIFY(line.Received().isEmpty());
    }

    // A board that holds the line: it stops reading, or sends XOFF. Each write returns within its bound,
    // the stall is reported once over several frames, and the board that reads again gets the frame of
    // the last write, once. XOFF is data when the line has no software flow control: nothing stalls.
    void heldLineDoesNotHoldTheWrites_data() {
        QTest::addColumn<int>("flowControl");
        QTest::addColumn<int>("hold");
        QTest::addColumn<bool>("stalls");
        QTest::newRow("reader stops") << int(fcNone) << int(THold::ReaderStops) << true;
        QTest::newRow("XOFF, software flow control") << int(fcXonXoff) << int(THold::Xoff) << true;
        QTest::newRow("XOFF without flow control") << int(fcNone) << int(THold::Xoff) << false;
        QTest::newRow("XOFF with hardware flow control") << int(fcHardware) << int(THold::Xoff) << false;
    }

    void heldLineDoesNotHoldTheWrites() {
        QFETCH(int, flowControl);
        QFETCH(int, hold);
        QFETCH(bool, stalls);
        TSerialSettings settings;
        settings.FlowControl = TFlowControl(flowControl);
        TPtyPort board(settings);
        TPtyLine &line = board.Line;
        TSerialPort &port = board.Port;
        QSignalSpy stalled(&port, &TSerialPort::WriteStalled);
        QSignalSpy resumed(&port, &TSerialPort::WriteResumed);
        QSignalSpy lost(&port, &TSerialPort::DeviceLost);
        const QByteArray unread = Hold(line, THold(hold));

        for (const QByteArray &frame : {On, Off, On}) {
            QElapsedTimer writing;
            writing.start();
            QCOMPARE(port.WriteData(std::string_view(frame.constData(), static_cast<size_t>(frame.size()))),
                     4);
            QVERIFY2(writing.elapsed() < 1000, QByteArray::number(writing.elapsed()));
        }
        QVERIFY(port.Active());
        if (!stalls) {
            QCOMPARE(line.Sync(), On + Off + On);
            QCOMPARE(stalled.count(), 0);
            return;
        }
        QCOMPARE(stalled.count(), 1);
        QCOMPARE(stalled.first().first().toString(),
                 "Could not write to device " + line.Path() +
                     ": the board does not take the frames; the relay will be set when it reads again");

        Release(line, THold(hold));
        QTRY_COMPARE(line.Received(), unread + On);
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(resumed.first().first().toString(), "Device " + line.Path() + " takes the frames again");
        QCOMPARE(line.Sync(), unread + On);

        // The next frame goes out as usual.
        port.WriteData(RelayOffFrame);
        QCOMPARE(line.Sync(), unread + On + Off);
        QCOMPARE(stalled.count(), 1);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(lost.count(), 0);
    }

    // Closing does not wait for a held line either: the port is closed, the frame it held is dropped, and
    // the device can be opened again.
    void closeOnAHeldLineReturnsWithinTheBound_data() {
        QTest::addColumn<int>("hold");
        QTest::newRow("reader stops") << int(THold::ReaderStops);
        QTest::newRow("XOFF") << int(THold::Xoff);
    }

    void closeOnAHeldLineReturnsWithinTheBound() {
        QFETCH(int, hold);
        TSerialSettings settings;
        settings.FlowControl = fcXonXoff;
        TPtyPort board(settings);
        TPtyLine &line = board.Line;
        TSerialPort &port = board.Port;
        Hold(line, THold(hold));
        port.WriteData(RelayOffFrame);
        QElapsedTimer closing;
        closing.start();
        port.Close();
        QVERIFY2(closing.elapsed() < 1000, QByteArray::number(closing.elapsed()));
        QVERIFY(!port.Active());

        // XON goes alone: the line, closed, is back to its first settings, which would echo a byte behind it.
        if (THold(hold) == THold::Xoff)
            line.Send("\x11");
        else
            line.ResumeReading();
        const QByteArray after = line.Sync();
        QCOMPARE(after, QByteArray(after.size(), TPtyLine::Filler));
        TSerialPort other;
        other.Device = line.Path();
        other.Open();
        other.WriteData(RelayOnFrame);
        QCOMPARE(line.Sync(), after + On);
    }

    // A line that is held and then unplugged: the loss is found as without the hold.
    void unpluggedWhileHeld() {
        TSerialSettings settings;
        settings.FlowControl = fcXonXoff;
        TPtyPort board(settings);
        QSignalSpy lost(&board.Port, &TSerialPort::DeviceLost);
        Hold(board.Line, THold::Xoff);
        board.Port.WriteData(RelayOnFrame);
        board.Line.CloseMaster();
        QTRY_VERIFY(!board.Port.Active());
        board.Port.WriteData(RelayOffFrame);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.first().first().toString(), "Could not write to device " + board.Line.Path());
    }

    // A pseudo-terminal sends at once whatever its baud rate: a slow line is a board that reads slowly
    // here. While bytes keep leaving, nothing stalls and nothing is discarded.
    void slowLineIsNoStall() {
        TPtyPort board;
        TPtyLine &line = board.Line;
        TSerialPort &port = board.Port;
        QSignalSpy stalled(&port, &TSerialPort::WriteStalled);
        QByteArray bytes;
        for (int i = 0; i < 16 * 1024; ++i)
            bytes.append(char(i * 7 % 251));
        // The board has a backlog and reads it slowly: the bytes written trickle out behind it.
        const QByteArray unread = line.StopReading();
        line.ResumeReading(256, 10);
        QElapsedTimer writing;
        writing.start();
        port.WriteData(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        QVERIFY2(writing.elapsed() < 1000, QByteArray::number(writing.elapsed()));
        QTRY_COMPARE_WITH_TIMEOUT(line.Received().size(), unread.size() + bytes.size(), 20000);
        QCOMPARE(line.Received(), unread + bytes);
        QCOMPARE(stalled.count(), 0);
    }

    void unpluggedDeviceClosesThePortOnce_data() {
        QTest::addColumn<bool>("eventLoopFirst");
        QTest::newRow("found by the write") << false;
        QTest::newRow("found between writes") << true;
    }

    void unpluggedDeviceClosesThePortOnce() {
        QFETCH(bool, eventLoopFirst);
        TPtyPort board;
        TPtyLine &line = board.Line;
        TSerialPort &port = board.Port;
        QSignalSpy lost(&port, &TSerialPort::DeviceLost);
        line.CloseMaster();
        if (eventLoopFirst) {
            QTRY_VERIFY(!port.Active());
            QCOMPARE(lost.count(), 1);
        }
        QCOMPARE(port.WriteData(RelayOnFrame), 4);
        QVERIFY(!port.Active());
        QTest::qWait(100);
        QCOMPARE(port.WriteData(RelayOffFrame), 4);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.first().first().toString(), "Could not write to device " + line.Path());
    }

    void queuedOutputIsCounted() {
        // A socket's unread bytes count as queued output, like bytes a held serial line has not sent.
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        QCOMPARE(QueuedOutputBytes(ends[0]), 0);
        QCOMPARE(::write(ends[0], "\xA0\x01\x00\xA1", 4), ssize_t(4));
        QVERIFY(QueuedOutputBytes(ends[0]) > 0);
        char frame[4];
        QCOMPARE(::read(ends[1], frame, 4), ssize_t(4));
        QCOMPARE(QueuedOutputBytes(ends[0]), 0);
        ::close(ends[0]);
        ::close(ends[1]);
        QCOMPARE(QueuedOutputBytes(ends[0]), 0);
    }
};

QTEST_GUILESS_MAIN(TestSerialPort)
#include "test_serial_port.moc"
