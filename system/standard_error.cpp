#include "system/standard_error.h"

#include <QStringEncoder>

#include <cstdio>
#include <type_traits>

namespace programmateur {

namespace {

void Write(const char *bytes, qsizetype size) noexcept {
    std::fwrite(bytes, 1, static_cast<std::size_t>(size), stderr);
}

// The text is encoded a piece at a time through a buffer on the stack.
constexpr qsizetype ChunkSize = 64;

void WriteUtf16(QStringView text) noexcept {
    // A piece takes at most three bytes a unit, four for a pair whose first half ended the last piece.
    char buffer[3 * ChunkSize + 1];
    QStringEncoder utf8(QStringEncoder::Utf8);
    for (qsizetype start = 0; start < text.size(); start += ChunkSize) {
        // A surrogate pair cut between two pieces is joined by the encoder's state.
        const char *end = utf8.appendToBuffer(buffer, text.mid(start, ChunkSize));
        Write(buffer, end - buffer);
    }
}

void WriteLatin1(QLatin1StringView text) noexcept {
    char buffer[2 * ChunkSize];
    for (qsizetype start = 0; start < text.size(); start += ChunkSize) {
        char *out = buffer;
        for (const char c : text.mid(start, ChunkSize)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                *out++ = c;
            } else {
                *out++ = static_cast<char>(0xC0 | (byte >> 6));
                *out++ = static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        Write(buffer, out - buffer);
    }
}

} // namespace

void WriteStandardErrorLine(QAnyStringView line) noexcept {
    line.visit([](auto text) {
        using TView = decltype(text);
        if constexpr (std::is_same_v<TView, QUtf8StringView>)
            Write(text.data(), text.size());
        else if constexpr (std::is_same_v<TView, QLatin1StringView>)
            WriteLatin1(text);
        else
            WriteUtf16(text);
    });
    Write("\n", 1);
    std::fflush(stderr);
}

} // namespace programmateur
