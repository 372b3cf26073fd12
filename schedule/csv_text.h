#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace programmateur {

// The comma-separated text of the schedule file: how a field is written, how file bytes become UTF-8
// text, and how that text splits into lines of fields.

// Appends text as one field: between double quotes, with every inner double quote doubled, when it
// holds a byte from 01 to 20, a double quote or a comma; unchanged otherwise.
void appendCsvField(std::string &out, std::string_view text);
// The number of bytes appendCsvField appends for text.
std::size_t csvFieldLength(std::string_view text);

enum class TextEncoding { Utf8, Utf8WithBom, Utf16Le, Utf16Be };

// UTF-16 by its byte order mark or by a 00 byte among the first two bytes; UTF-8 otherwise.
TextEncoding detectTextEncoding(std::string_view bytes);

// The bytes as UTF-8 text: UTF-16 converted into buffer (an odd last byte dropped, an unpaired surrogate
// becoming U+FFFD), byte order marks dropped, any other bytes taken as they are, without a copy.
std::string_view decodeText(std::string_view bytes, std::string &buffer);

// Splits text into lines of fields, one line a call. Line ends are CR LF, CR or LF; blanks before and
// after a quoted field are dropped, and a double quote closes a quoted field only when a comma, a line
// end or the end of the text follows it after blanks.
class CsvReader {
public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    // Replaces fields by those of the next line up to its last non-empty one, and width by the number of
    // fields on the line, the empty ones after them included; false once the text is used up. A line of
    // many empty fields thus costs no memory.
    bool readLine(std::vector<std::string> &fields, std::size_t &width);

private:
    // Each returns whether the line goes on after the field.
    bool readPlainField(std::string &field);
    bool readQuotedField(std::string &field, std::size_t textStart);
    // Ends the field at the delimiter at pos (a comma, CR, LF or the end of the text).
    bool endField(std::size_t pos);

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace programmateur
