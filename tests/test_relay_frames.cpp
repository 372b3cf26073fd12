#include "relay/relay_frames.h"

#include <QTest>

using namespace programmateur;

class TestRelayFrames : public QObject {
    Q_OBJECT

private slots:
    void framesAreTheBoardsFourBytes() {
        QCOMPARE(QByteArray(RelayOnFrame.data(), RelayOnFrame.size()), QByteArray::fromHex("A00101A2"));
        QCOMPARE(QByteArray(RelayOffFrame.data(), RelayOffFrame.size()), QByteArray::fromHex("A00100A1"));
    }

    void lastByteIsTheChecksumOfTheFirstThree() {
        for (std::string_view frame : {RelayOnFrame, RelayOffFrame})
            QCOMPARE(static_cast<unsigned char>(frame[3]), relayFrameChecksum(frame.substr(0, 3)));
        QCOMPARE(relayFrameChecksum("\xFF\xFF\x03"), static_cast<unsigned char>(0x01));
    }
};

QTEST_APPLESS_MAIN(TestRelayFrames)
#include "test_relay_frames.moc"
