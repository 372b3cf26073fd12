/*
 * Carries file names between bytes and QString so that bytes which are not UTF-8 survive the round
 * trip. Decoding checks the bytes sequence by sequence and turns each one that fits none into a
 * code unit of a reserved range. Encoding, testing and printing look for those units again, and
 * all three must tell them from the second half of an ordinary surrogate pair by the same rule.
 */
#include "system/file_name.h"

namespace programmateur {

namespace {

// Byte 0xE9 is kept as 0xDC80 + 0xE9 = 0xDD69. The whole range lies within the low surrogates.
constexpr char16_t RawByteBase = 0xDC80;

bool isRawByte(char16_t unit) {
    return unit >= RawByteBase && unit <= RawByteBase + 0xFF;
}

#ifndef _WIN32
// The length of the valid UTF-8 sequence at bytes[at], 0 where none starts there.
qsizetype utf8SequenceAt(const QByteArray &bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    // The smallest code point that needs this length: E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong.
    char32_t least = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, least = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, least = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, least = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not valid UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}
#endif

} // namespace

QString fileNameFromBytes(const QByteArray &bytes) {
#ifdef _WIN32
    return QString::fromUtf8(bytes);
#else
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = utf8SequenceAt(bytes, at);
        if (length == 0) {
            name += QChar(static_cast<char16_t>(RawByteBase + static_cast<unsigned char>(bytes[at])));
            // Moves on by one byte only, since the next may start a valid sequence: E2 41 gives a
            // kept byte and then "A".
            ++at;
        } else {
            name += QString::fromUtf8(bytes.constData() + at, length);
            at += length;
        }
    }
    return name;
#endif
}

QByteArray fileNameBytes(const QString &name) {
#ifdef _WIN32
    return name.toUtf8();
#else
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype textStart = 0;
    // Converts the text since the last kept byte in one piece, so that surrogate pairs reach
    // toUtf8 whole. It runs before each kept byte, to hold the order, and once more for the tail.
    const auto flushText = [&](qsizetype end) {
        if (end > textStart)
            bytes += QStringView(name).mid(textStart, end - textStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        // A kept byte is a lone surrogate: one that follows a high surrogate is half of a character.
        const bool afterHigh = i > 0 && QChar::isHighSurrogate(name[i - 1].unicode());
        // The range alone does not decide: U+1F480 is the pair D83D DC80, whose second unit falls
        // in it but belongs to a character.
        if (isRawByte(unit) && !afterHigh) {
            flushText(i);
            bytes += static_cast<char>(unit - RawByteBase);
            textStart = i + 1;
        }
    }
    flushText(name.size());
    return bytes;
#endif
}

bool holdsRawBytes(const QString &name) {
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isRawByte(name[i].unicode()) && !(i > 0 && QChar::isHighSurrogate(name[i - 1].unicode())))
            return true;
    return false;
}

QString printableFileName(const QString &name) {
    if (!holdsRawBytes(name))
        return name;
    QString printable;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        // 0xDD69 is written as \xe9, padded to two digits. A backslash already in the name stays
        // as it is, so this form is for reading and not for decoding.
        if (isRawByte(unit) && !(i > 0 && QChar::isHighSurrogate(name[i - 1].unicode())))
            printable += QStringLiteral("\\x%1").arg(unit - RawByteBase, 2, 16, QLatin1Char('0'));
        else
            printable += name[i];
    }
    return printable;
}

} // namespace programmateur
