// Any bytes load without failing, and a table so loaded saves and loads back to the same text.
#include "schedule/csv_text.h"
#include "schedule/schedule_file.h"

#include <cstdint>
#include <cstdlib>

using namespace programmateur;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ScheduleTable table;
    table.writeHeaders();
    applyScheduleText(table, std::string_view(reinterpret_cast<const char *>(data), size));

    // A one-column table loses its empty cells, and a header that starts like a byte order mark is read
    // as one: neither can come back unchanged.
    const std::string text = scheduleText(table);
    if (table.columnCount() < 2 || detectTextEncoding(text) != TextEncoding::Utf8)
        return 0;
    ScheduleTable again;
    applyScheduleText(again, text);
    if (scheduleText(again) != text)
        std::abort();
    return 0;
}
