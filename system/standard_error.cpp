#include "system/standard_error.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <type_traits>

namespace programmateur {

namespace {

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The escapes and the UTF-8 below write through out.Put(char), to a buffer on the stack or to a string.

// A control character as an escape: \n, \r, \t, or \xHH up to DEL and \u00HH from U+0080 to U+009F.
template <typename TOut> void PutEscape(TOut &out, char32_t control) {
    out.Put('\\');
    switch (control) {
    case U'\n':
        out.Put('n');
        return;
    case U'\r':
        out.Put('r');
        return;
    case U'\t':
        out.Put('t');
        return;
    default:
        break;
    }
    if (control < 0x80) {
        out.Put('x');
    } else {
        out.Put('u');
        out.Put('0');
        out.Put('0');
    }
    constexpr char Digits[] = "0123456789abcdef";
    out.Put(Digits[(control >> 4) & 0xF]);
    out.Put(Digits[control & 0xF]);
}

// A character: a control character escaped, any other in UTF-8.
template <typename TOut> void PutCharacter(TOut &out, char32_t c) {
    if (IsControl(c)) {
        PutEscape(out, c);
    } else if (c < 0x80) {
        out.Put(static_cast<char>(c));
    } else if (c < 0x800) {
        out.Put(static_cast<char>(0xC0 | (c >> 6)));
        out.Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.Put(static_cast<char>(0xE0 | (c >> 12)));
        out.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.Put(static_cast<char>(0xF0 | (c >> 18)));
        out.Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

template <typename TOut> void PutUtf8(TOut &out, QUtf8StringView text) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < size ? static_cast<unsigned char>(text[i + 1]) : 0u;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
            PutEscape(out, next);
            ++i;
        } else if (IsControl(byte)) {
            PutEscape(out, byte);
        } else {
            out.Put(static_cast<char>(byte));
        }
    }
}

template <typename TOut> void PutLatin1(TOut &out, QLatin1StringView text) {
    for (const char c : text)
        PutCharacter(out, static_cast<unsigned char>(c));
}

template <typename TOut> void PutUtf16(TOut &out, QStringView text) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            PutCharacter(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            PutCharacter(out, U'\uFFFD');
        } else {
            PutCharacter(out, unit);
        }
    }
}

template <typename TOut> void PutText(TOut &out, QAnyStringView text) {
    text.visit([&out](auto view) {
        using TView = decltype(view);
        if constexpr (std::is_same_v<TView, QUtf8StringView>)
            PutUtf8(out, view);
        else if constexpr (std::is_same_v<TView, QLatin1StringView>)
            PutLatin1(out, view);
        else
            PutUtf16(out, view);
    });
}

// A line gathered in a buffer on the stack and written a piece at a time: in one piece when it fits.
class TLineWriter {
public:
    TLineWriter() = default;
    TLineWriter(const TLineWriter &) = delete;
    TLineWriter &operator=(const TLineWriter &) = delete;
    ~TLineWriter() { Flush(); }

    void Put(char byte) noexcept {
        if (size_ == sizeof buffer_)
            Flush();
        buffer_[size_++] = byte;
    }

private:
    // A write that fails (standard error closed, or a pipe whose reader has ended) is ignored: there is
    // nowhere else to report it, and the program goes on.
    void Flush() noexcept {
        if (size_ > 0 && std::fwrite(buffer_, 1, size_, stderr) != size_)
            std::clearerr(stderr);
        size_ = 0;
    }

    char buffer_[512];
    std::size_t size_ = 0;
};

struct TStringOut {
    std::string Text;
    void Put(char byte) { Text += byte; }
};

std::atomic<bool> priorityPrefixes = false;

// The line and its break, after prefix (ASCII), in one write where it fits.
void WriteLine(const char *prefix, QAnyStringView line) noexcept {
    {
        TLineWriter out;
        for (const char *c = prefix; *c != '\0'; ++c)
            out.Put(*c);
        PutText(out, line);
        out.Put('\n');
    }
    std::fflush(stderr);
}

} // namespace

void WriteStandardErrorLine(QAnyStringView line) noexcept {
    WriteLine("", line);
}

void WriteLogLine(TLogPriority priority, QAnyStringView line) noexcept {
    const char prefix[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>', '\0'};
    WriteLine(priorityPrefixes.load(std::memory_order_relaxed) ? prefix : "", line);
}

void SetLogPriorityPrefixes(bool on) noexcept {
    priorityPrefixes.store(on, std::memory_order_relaxed);
}

QString EscapeControlCharacters(QStringView text) {
    TStringOut out;
    PutUtf16(out, text);
    return QString::fromStdString(out.Text);
}

} // namespace programmateur
