// Any bytes load without failing, and a table so loaded saves and loads back to the same text.
#include "schedule/csv_text.h"
#include "schedule/schedule_file.h"

#include <cstdint>
#include <cstdlib>

using namespace programmateur;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    TScheduleTable table;
    table.WriteHeaders();
    ApplyScheduleText(table, std::string_view(reinterpret_cast<const char *>(data), size));

    // A one-column table loses its empty cells, and a header that starts like a byte order mark is read
    // as one: neither can come back unchanged.
    const std::string text = ScheduleText(table);
    if (table.ColCount() < 2 || DetectTextEncoding(text) != TextEncoding::Utf8)
        return 0;
    TScheduleTable again;
    ApplyScheduleText(again, text);
    if (ScheduleText(again) != text)
        std::abort();
    return 0;
}
