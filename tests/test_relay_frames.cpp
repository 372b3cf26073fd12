/*
 * Checks the four-byte relay frames in both directions, from relay and state to bytes and back.
 * The expected bytes are written out in hex and not computed, so that a mistake shared by builder
 * and parser still shows. Refusals differ by side: the builder throws, the parser returns an empty
 * optional.
 */
#include "relay/relay_frames.h"

#include <QTest>

#include <stdexcept>

using namespace programmateur;

namespace {

// Copies by length and not up to a terminator, because an "off" frame holds a zero byte.
QByteArray bytes(std::string_view frame) {
    return QByteArray(frame.data(), static_cast<qsizetype>(frame.size()));
}

} // namespace

// The frames are built at compile time.
static_assert(parseRelayFrame(relayFrame(8, false)) == FrameCommand{8, false});

class TestRelayFrames : public QObject {
    Q_OBJECT

private slots:
    void theProgramsFramesAreTheBoardsFourBytes() {
        QCOMPARE(bytes(RelayOnFrame), QByteArray::fromHex("A00101A2"));
        QCOMPARE(bytes(RelayOffFrame), QByteArray::fromHex("A00100A1"));
    }

    void eachRelayHasItsOnAndOffFrame_data() {
        QTest::addColumn<int>("relay");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("frame");
        // Indexed by relay - 1, then by state with off first: relay 8 on is frames[7][1],
        // A00801A9.
        const char *const frames[][2] = {{"A00100A1", "A00101A2"}, {"A00200A2", "A00201A3"},
                                         {"A00300A3", "A00301A4"}, {"A00400A4", "A00401A5"},
                                         {"A00500A5", "A00501A6"}, {"A00600A6", "A00601A7"},
                                         {"A00700A7", "A00701A8"}, {"A00800A8", "A00801A9"}};
        for (int relay = 1; relay <= 8; ++relay)
            for (const bool on : {false, true})
                QTest::addRow("relay %d %s", relay, on ? "on" : "off")
                    << relay << on << QByteArray::fromHex(frames[relay - 1][on ? 1 : 0]);
    }

    // The builder gives the bytes, the last one the checksum of the first three, and the parser reads the
    // relay and the state back.
    void eachRelayHasItsOnAndOffFrame() {
        QFETCH(int, relay);
        QFETCH(bool, on);
        QFETCH(QByteArray, frame);
        const std::string_view built = relayFrame(relay, on);
        QCOMPARE(bytes(built), frame);
        // For relay 8 on, A0 + 08 + 01 = A9. The cast is needed because a plain char may be signed
        // and would make A9 negative.
        QCOMPARE(relayFrameChecksum(built.substr(0, 3)), static_cast<unsigned char>(frame[3]));
        const std::optional<FrameCommand> command = parseRelayFrame(built);
        // Ends the slot on an empty optional, before the lines below dereference it.
        QVERIFY(command);
        QCOMPARE(command->relay, relay);
        QCOMPARE(command->on, on);
    }

    void theChecksumKeepsTheLowByteOfTheSum() {
        // FF + FF + 03 is 0x201, of which 01 remains. The next line gives a length, since a
        // literal that starts with a zero byte would otherwise become an empty view.
        QCOMPARE(relayFrameChecksum("\xFF\xFF\x03"), static_cast<unsigned char>(0x01));
        QCOMPARE(relayFrameChecksum(std::string_view("\x00\x00\x00", 3)), static_cast<unsigned char>(0x00));
    }

    void noFrameForARelayOutsideOneToEight() {
        // The neighbours of the valid range on both sides, and a negative number.
        for (const int relay : {0, 9, -1})
            for (const bool on : {false, true})
                QVERIFY_THROWS_EXCEPTION(std::out_of_range, relayFrame(relay, on));
    }

    void theParserRefusesAnythingButAWholeValidFrame_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Each has the checksum of its first three bytes unless the checksum is what is wrong.
        QTest::newRow("another start byte") << QByteArray::fromHex("A10101A3");
        QTest::newRow("start byte 00") << QByteArray::fromHex("00010102");
        QTest::newRow("relay 0") << QByteArray::fromHex("A00001A1");
        QTest::newRow("relay 9") << QByteArray::fromHex("A00901AA");
        // A0 + FF + 01 is 0x1A0, so the checksum A0 is right and the relay number alone is
        // refused.
        QTest::newRow("relay FF") << QByteArray::fromHex("A0FF01A0");
        QTest::newRow("state 02") << QByteArray::fromHex("A00102A3");
        QTest::newRow("state FF") << QByteArray::fromHex("A001FFA0");
        QTest::newRow("checksum one too high") << QByteArray::fromHex("A00101A3");
        // A1 would fit state 00, so a changed state byte is noticed.
        QTest::newRow("checksum of the other state") << QByteArray::fromHex("A00101A1");
        QTest::newRow("three bytes") << QByteArray::fromHex("A00101");
        // Begins with a whole valid frame: the parser must not accept a prefix and overlook the
        // byte after it.
        QTest::newRow("five bytes") << QByteArray::fromHex("A00101A2A2");
        QTest::newRow("empty") << QByteArray();
    }

    void theParserRefusesAnythingButAWholeValidFrame() {
        QFETCH(QByteArray, bytes);
        QVERIFY(
            !parseRelayFrame(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    }
};

// Only plain functions are called, so no application object is created.
QTEST_APPLESS_MAIN(TestRelayFrames)
#include "test_relay_frames.moc"
