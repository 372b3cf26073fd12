/*
 * Writes text as CSV fields, turns file bytes into UTF-8 and splits that text into lines of
 * fields. For reading, decodeText() comes first and CsvReader then walks the view it gives. The
 * reader's only moving state is pos_: readLine() picks the quoted or the plain reader for each
 * field, and both leave pos_ at the start of the next field or line. The return value of
 * endField() travels back through them to tell readLine() whether the line goes on.
 */
#include "schedule/csv_text.h"

#include <algorithm>
#include <cstdint>

namespace programmateur {

namespace {

constexpr char Quote = '"';
constexpr char Comma = ',';
constexpr char Blank = ' ';
constexpr char Cr = '\r';
constexpr char Lf = '\n';

bool needsQuotes(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Compared as unsigned, because a plain char may be signed and UTF-8 bytes from 80 up
        // would then be negative. Those bytes need no quotes, nor does an empty text.
        if ((byte >= 0x01 && byte <= 0x20) || c == Quote || c == Comma)
            return true;
    }
    return false;
}

bool startsWith(std::string_view bytes, std::string_view prefix) {
    // substr() stops at the end of the text, so bytes shorter than the prefix compare unequal.
    return bytes.substr(0, prefix.size()) == prefix;
}

// Expects a code point up to 10FFFF that is no surrogate; utf16ToUtf8() replaces lone ones
// beforehand. Example: 20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t first = static_cast<unsigned char>(bytes[2 * i]);
        const std::uint32_t second = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (first << 8 | second) : (second << 8 | first);
    };
    auto isHigh = [](std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };

    std::string text;
    // A first estimate only; the string grows when the text needs up to three bytes a unit.
    text.reserve(units * 3 / 2);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (isHigh(u) && i + 1 < units && isLow(unit(i + 1))) {
            // Example: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 in hexadecimal. The low
            // half is then skipped, or it would be read again as unpaired.
            appendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            appendUtf8(text, 0xFFFD);
        } else {
            appendUtf8(text, u);
        }
    }
    return text;
}

} // namespace

void appendCsvField(std::string &out, std::string_view text) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    out += Quote;
    for (const char c : text) {
        if (c == Quote)
            out += Quote;
        out += c;
    }
    out += Quote;
}

std::size_t csvFieldLength(std::string_view text) {
    if (!needsQuotes(text))
        return text.size();
    // Must stay in step with appendCsvField(): two outer quotes and one more byte for each inner
    // quote. The text a"b has 3 bytes and takes 3 + 2 + 1 = 6.
    return text.size() + 2 + static_cast<std::size_t>(std::count(text.begin(), text.end(), Quote));
}

TextEncoding detectTextEncoding(std::string_view bytes) {
    if (bytes.size() >= 2) {
        if (startsWith(bytes, "\xFF\xFE"))
            return TextEncoding::Utf16Le;
        if (startsWith(bytes, "\xFE\xFF"))
            return TextEncoding::Utf16Be;
        // Without a mark, a first character below U+0100 gives the order away: the letter a is 61
        // 00 in little endian and 00 61 in big endian. The marks are tested before this.
        if (bytes[0] != '\0' && bytes[1] == '\0')
            return TextEncoding::Utf16Le;
        if (bytes[0] == '\0')
            return TextEncoding::Utf16Be;
    }
    if (startsWith(bytes, "\xEF\xBB\xBF"))
        return TextEncoding::Utf8WithBom;
    return TextEncoding::Utf8;
}

std::string_view decodeText(std::string_view bytes, std::string &buffer) {
    const TextEncoding encoding = detectTextEncoding(bytes);
    switch (encoding) {
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        // The mark goes before the bytes are paired into units; text recognised by its 00 byte has
        // none to drop.
        if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF"))
            bytes.remove_prefix(2);
        buffer = utf16ToUtf8(bytes, encoding == TextEncoding::Utf16Be);
        // This view points into buffer, while the one returned at the end points into the caller's
        // bytes. Whichever it is, its storage must outlive the view and stay unchanged.
        return buffer;
    case TextEncoding::Utf8WithBom:
        bytes.remove_prefix(3);
        break;
    case TextEncoding::Utf8:
        break;
    }
    return bytes;
}

bool CsvReader::readLine(std::vector<std::string> &fields, std::size_t &width) {
    fields.clear();
    width = 0;
    // A line end at the very end of the text starts no further line.
    if (pos_ >= text_.size())
        return false;
    for (;;) {
        std::string field;
        // Blanks are skipped only to look for an opening quote. A plain field is read from pos_
        // and keeps its leading blanks.
        const std::size_t start = text_.find_first_not_of(Blank, pos_);
        const bool goesOn = start != std::string_view::npos && text_[start] == Quote
                                ? readQuotedField(field, start + 1)
                                : readPlainField(field);
        ++width;
        // Empty fields are only counted, until a later field on the line holds a text.
        if (!field.empty()) {
            // Fills the gap left by empty fields. The line a,,b,, with a line end after it gives
            // the fields a, empty and b, and a width of 5; a blank line gives no fields and a
            // width of 1.
            fields.resize(width - 1);
            fields.push_back(std::move(field));
        }
        if (!goesOn)
            return true;
    }
}

bool CsvReader::readPlainField(std::string &field) {
    // A plain loop: find_first_of looks each byte up in the set of delimiters with a call of its own.
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != Comma && text_[end] != Cr && text_[end] != Lf)
        ++end;
    field.assign(text_.substr(pos_, end - pos_));
    return endField(end);
}

bool CsvReader::readQuotedField(std::string &field, std::size_t textStart) {
    std::size_t from = textStart;
    for (;;) {
        const std::size_t quote = text_.find(Quote, from);
        if (quote == std::string_view::npos) {
            // Without a closing quote the field runs to the end of the text.
            field.append(text_.substr(from));
            pos_ = text_.size();
            return false;
        }
        field.append(text_.substr(from, quote - from));
        // A doubled quote is tested before a closing one, so "a"",b" is the single field a",b and
        // does not end at the comma.
        if (quote + 1 < text_.size() && text_[quote + 1] == Quote) {
            field += Quote;
            from = quote + 2;
            continue;
        }
        std::size_t next = text_.find_first_not_of(Blank, quote + 1);
        if (next == std::string_view::npos)
            next = text_.size();
        if (next == text_.size() || text_[next] == Comma || text_[next] == Cr || text_[next] == Lf)
            return endField(next);
        // Any other quote is text, and so are the blanks after it.
        field += Quote;
        // Example: in "5" x", the quote after 5 is followed by x, so it is kept, and the field
        // becomes 5" x.
        from = quote + 1;
    }
}

// The byte at pos must be a delimiter: whatever is not a comma is stepped over as a line end.
bool CsvReader::endField(std::size_t pos) {
    if (pos >= text_.size()) {
        pos_ = text_.size();
        return false;
    }
    if (text_[pos] == Comma) {
        pos_ = pos + 1;
        // A comma that is the last byte of the text ends the line without a field after it.
        return pos_ < text_.size();
    }
    // CR LF is passed in one step, or the LF would be read as a further, blank line.
    pos_ = pos + (text_[pos] == Cr && pos + 1 < text_.size() && text_[pos + 1] == Lf ? 2 : 1);
    return false;
}

} // namespace programmateur
