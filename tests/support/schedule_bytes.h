#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace programmateur {

// The bytes the relay board receives and the schedule files that the run-control and whole-program
// tests start from, written out here rather than taken from the program, so that they check it.
inline const QByteArray On = QByteArray::fromHex("A00101A2");
inline const QByteArray Off = QByteArray::fromHex("A00100A1");

// The frames of a line as "ON OFF ...", those of relays 2 to 8 as "3:ON", any other 4 bytes in
// hexadecimal.
inline QString frameNames(const QByteArray &line) {
    QStringList names;
    for (qsizetype i = 0; i + 4 <= line.size(); i += 4) {
        const QByteArray frame = line.mid(i, 4);
        if (frame == On || frame == Off) {
            names << (frame == On ? "ON" : "OFF");
            continue;
        }
        const auto byte = [&](int at) { return static_cast<unsigned char>(frame[at]); };
        const bool valid = byte(0) == 0xA0 && byte(1) >= 2 && byte(1) <= 8 && byte(2) <= 1 &&
                           byte(3) == ((byte(0) + byte(1) + byte(2)) & 0xFF);
        names << (valid ? QStringLiteral("%1:%2").arg(byte(1)).arg(byte(2) ? "ON" : "OFF")
                        : QString::fromLatin1(frame.toHex()));
    }
    return names.join(' ');
}

// The header line of a schedule file: "Début,Fin" in UTF-8.
inline const QByteArray ScheduleHeader = "D\xC3\xA9"
                                         "but,Fin\r\n";

// The worked example of the schedule file: two periods, eight empty rows.
inline const QByteArray ScheduleFile =
    ScheduleHeader + "08:30:00,09:00:00\r\n12:00:00,12:30:00\r\n" + QByteArray(",\r\n").repeated(8);

inline const QString OpenFailure = QStringLiteral("Unable to open file \"Recette0.txt\"");

} // namespace programmateur
