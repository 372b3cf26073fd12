#include "schedule/schedule_file.h"

#include "schedule/csv_text.h"
#include "schedule/file_system.h"
#include "schedule/large_pages.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

namespace programmateur {

std::string scheduleFileName(int relay) {
    return "Recette" + std::to_string(relay - 1) + ".txt";
}

namespace {

// About the number of rows the text makes, to make room for them at once: its lines (a mix of line ends
// may make more), but no more than its bytes outside line ends, since an empty line makes no row.
std::size_t rowCountEstimate(std::string_view text) {
    const auto count = [&](char c) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
    };
    const std::size_t lf = count('\n');
    const std::size_t cr = count('\r');
    return std::min(std::max(lf, cr), text.size() - lf - cr) + 1;
}

// The columns the file gets: every column of the table, but a days column that no data row uses is left
// out, so that a table of two columns that was given an empty days column saves as it did before. Only
// the days column of a three-column table whose header is the days header, or empty, is left out: any
// other third column may hold what a file relies on.
int writtenColumnCount(const ScheduleTable &table) {
    constexpr int DaysColumn = ScheduleTable::DaysColumn;
    const int cols = table.columnCount();
    const int rows = table.rowCount();
    if (cols != DaysColumn + 1 || rows == 0)
        return cols;
    const std::string &header = table.cell(DaysColumn, 0);
    if (!header.empty() && header != ScheduleTable::HeaderDays)
        return cols;
    for (int row = 1; row < rows; ++row)
        if (table.filledWidth(row) > DaysColumn)
            return cols;
    return DaysColumn;
}

} // namespace

FileOpenError::FileOpenError(const std::string &fileName, std::string reason, bool missing)
    : Error("Unable to open file \"" + fileName + "\"", std::move(reason), absolutePath(fileName)),
      missing_(missing) {}

FileCreateError::FileCreateError(const std::string &fileName, std::string reason)
    : Error("Unable to create file \"" + fileName + "\"", std::move(reason), absolutePath(fileName)) {}

FileWriteError::FileWriteError(const std::string &fileName, std::string reason)
    : Error("Stream write error", std::move(reason), absolutePath(fileName)) {}

FileAccessError::FileAccessError(Step step, std::string reason, bool missing)
    : Error(step == Step::Read     ? "Could not read the file"
            : step == Step::Create ? "Could not create the file"
                                   : "Could not write the file",
            std::move(reason)),
      step_(step), missing_(missing) {}

std::string scheduleText(const ScheduleTable &table) {
    std::string text;
    const int cols = writtenColumnCount(table);
    const int rows = table.rowCount();
    if (cols == 0 || rows == 0)
        return text;
    // The cells right of a row's last text are empty fields: commas only. A first pass measures the
    // text, so that it is built in one buffer of its final size.
    std::size_t length = 0;
    for (int row = 0; row < rows; ++row) {
        const int width = std::min(table.filledWidth(row), cols);
        length += static_cast<std::size_t>(cols - 1) + 2;
        if (cols == 1 && width == 0)
            length += 2;
        for (int col = 0; col < width; ++col)
            length += csvFieldLength(table.cell(col, row));
    }
    text.reserve(length);
    adviseLargePages(text.data(), length);
    for (int row = 0; row < rows; ++row) {
        const int width = std::min(table.filledWidth(row), cols);
        // A lone empty field would make an empty line, which reading skips.
        if (cols == 1 && width == 0)
            text += "\"\"";
        for (int col = 0; col < width; ++col) {
            if (col > 0)
                text += ',';
            appendCsvField(text, table.cell(col, row));
        }
        text.append(static_cast<std::size_t>(cols - std::max(width, 1)), ',');
        text += "\r\n";
    }
    return text;
}

void applyScheduleText(ScheduleTable &table, std::string_view fileBytes) {
    std::string converted;
    const std::string_view text = decodeText(fileBytes, converted);

    // The lines fill a new table, which replaces the old one only once it is complete: a load that fails
    // leaves the table as it was.
    ScheduleTable loaded(0, 0);
    loaded.reserveRows(static_cast<int>(std::min<std::size_t>(rowCountEstimate(text), INT_MAX)));
    // Rows whose old cells past the line's last field show through: (row, first column without a field).
    std::vector<std::pair<int, int>> keptTails;
    CsvReader reader(text);
    std::vector<std::string> fields;
    std::size_t width = 0;
    while (reader.readLine(fields, width)) {
        // An empty line, or a pair of double quotes alone.
        if (width == 1 && fields.empty())
            continue;
        const int row = loaded.rowCount();
        if (row < table.rowCount() && static_cast<std::size_t>(table.filledWidth(row)) > width)
            keptTails.emplace_back(row, static_cast<int>(width));
        loaded.appendRow(fields, width);
    }
    // Cells without a field keep their texts, as far as they lie inside the new size.
    for (const auto &[row, firstCol] : keptTails) {
        const int endCol = std::min(table.filledWidth(row), loaded.columnCount());
        for (int col = firstCol; col < endCol; ++col)
            loaded.setCell(col, row, table.cell(col, row));
    }
    table.makeRoomFor(loaded.rowCount(), loaded.columnCount());
    table = std::move(loaded);
}

namespace {

// Replaces the file by the bytes: the save of every file beside the tables.
void saveFile(const std::string &fileName, std::string_view bytes) {
    try {
        replaceFile(fileName, bytes);
    } catch (const FileAccessError &failure) {
        if (failure.step() == FileAccessError::Step::Write)
            throw FileWriteError(fileName, failure.reason());
        throw FileCreateError(fileName, failure.reason());
    }
}

// The whole of the file: the load of every file beside the tables.
std::string loadFile(const std::string &fileName) {
    try {
        return readRegularFile(fileName);
    } catch (const FileAccessError &failure) {
        throw FileOpenError(fileName, failure.reason(), failure.missing());
    }
}

} // namespace

void saveScheduleFile(const ScheduleTable &table, const std::string &fileName) {
    saveFile(fileName, scheduleText(table));
}

void loadScheduleFile(ScheduleTable &table, const std::string &fileName) {
    applyScheduleText(table, loadFile(fileName));
}

std::optional<HolidayFile> loadHolidayFile(const std::string &fileName) {
    std::string bytes;
    try {
        bytes = loadFile(fileName);
    } catch (const FileOpenError &failure) {
        if (failure.missing())
            return std::nullopt;
        throw;
    }
    return readHolidays(bytes);
}

void saveHolidayFile(const std::vector<HolidayPeriod> &periods, const std::string &fileName) {
    saveFile(fileName, holidayFileText(periods));
}

} // namespace programmateur
