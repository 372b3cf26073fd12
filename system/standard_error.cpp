#include "system/standard_error.h"

#include <cerrno>
#include <string>
#include <type_traits>

#ifdef _WIN32
#include "system/standard_streams_win.h"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace programmateur {

namespace {

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The escapes and the UTF-8 below write through out.put(char), to a LineOut or to a string.

// A control character as an escape: \n, \r, \t, or \xHH up to DEL and \u00HH from U+0080 to U+009F.
template <typename Out> void putEscape(Out &out, char32_t control) {
    out.put('\\');
    switch (control) {
    case U'\n':
        out.put('n');
        return;
    case U'\r':
        out.put('r');
        return;
    case U'\t':
        out.put('t');
        return;
    default:
        break;
    }
    if (control < 0x80) {
        out.put('x');
    } else {
        out.put('u');
        out.put('0');
        out.put('0');
    }
    constexpr char Digits[] = "0123456789abcdef";
    out.put(Digits[(control >> 4) & 0xF]);
    out.put(Digits[control & 0xF]);
}

// A character: a control character escaped, any other in UTF-8.
template <typename Out> void putCharacter(Out &out, char32_t c) {
    if (isControl(c)) {
        putEscape(out, c);
    } else if (c < 0x80) {
        out.put(static_cast<char>(c));
    } else if (c < 0x800) {
        out.put(static_cast<char>(0xC0 | (c >> 6)));
        out.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.put(static_cast<char>(0xE0 | (c >> 12)));
        out.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.put(static_cast<char>(0xF0 | (c >> 18)));
        out.put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

template <typename Out> void putUtf8(Out &out, QUtf8StringView text) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < size ? static_cast<unsigned char>(text[i + 1]) : 0u;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
            putEscape(out, next);
            ++i;
        } else if (isControl(byte)) {
            putEscape(out, byte);
        } else {
            out.put(static_cast<char>(byte));
        }
    }
}

template <typename Out> void putLatin1(Out &out, QLatin1StringView text) {
    for (const char c : text)
        putCharacter(out, static_cast<unsigned char>(c));
}

template <typename Out> void putUtf16(Out &out, QStringView text) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            putCharacter(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            putCharacter(out, U'\uFFFD');
        } else {
            putCharacter(out, unit);
        }
    }
}

template <typename Out> void putText(Out &out, QAnyStringView text) {
    text.visit([&out](auto view) {
        using View = decltype(view);
        if constexpr (std::is_same_v<View, QUtf8StringView>)
            putUtf8(out, view);
        else if constexpr (std::is_same_v<View, QLatin1StringView>)
            putLatin1(out, view);
        else
            putUtf16(out, view);
    });
}

// A line gathered in a buffer on the stack and written a piece at a time: in one piece when it fits.
class LineWriter final : public LineOut {
public:
    LineWriter() = default;
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;
    ~LineWriter() { flush(); }

    void put(char byte) noexcept override {
        if (size_ == sizeof buffer_)
            flush();
        buffer_[size_++] = byte;
    }

private:
    void flush() noexcept {
        writeStandardError(buffer_, size_);
        size_ = 0;
    }

    char buffer_[512];
    std::size_t size_ = 0;
};

struct StringOut {
    std::string text;
    void put(char byte) { text += byte; }
};

// The line and its break, after prefix (ASCII), in one write where it fits.
void writeLine(const char *prefix, QAnyStringView line) noexcept {
    LineWriter out;
    formatStandardErrorLine(out, prefix, line);
}

} // namespace

void formatStandardErrorLine(LineOut &out, const char *prefix, QAnyStringView line) noexcept {
    for (const char *c = prefix; *c != '\0'; ++c)
        out.put(*c);
    putText(out, line);
    out.put('\n');
}

// Straight to the file descriptor, past the C library's stream and its lock: standard error is
// unbuffered, so nothing waits there, and a writer that waits for the stream holds no lock that the end of
// the program would take. A write that fails (standard error closed, or a pipe whose reader has ended) is
// ignored, and the program goes on.
void writeStandardError(const char *bytes, std::size_t size) noexcept {
#ifdef _WIN32
    // The log file in place of a standard error that leads nowhere.
    if (writeToLogFile(bytes, size))
        return;
#endif
    while (size > 0) {
#ifdef _WIN32
        const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        const int count = ::_write(2, bytes, static_cast<unsigned>(chunk));
#else
        const ssize_t count = ::write(STDERR_FILENO, bytes, size);
#endif
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
}

void writeStandardErrorLine(QAnyStringView line) noexcept {
    writeLine("", line);
}

void writeStandardErrorLine(const char *prefix, QAnyStringView line) noexcept {
    writeLine(prefix, line);
}

QString escapeControlCharacters(QStringView text) {
    StringOut out;
    putUtf16(out, text);
    return QString::fromStdString(out.text);
}

} // namespace programmateur
