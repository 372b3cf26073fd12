#pragma once

#include "schedule/holidays.h"
#include "schedule/schedule_table.h"
#include "system/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace programmateur {

// The file that keeps the schedule table between runs, in the working directory: relay 1's table.
inline constexpr const char *ScheduleFileName = "Recette0.txt";
// The relays of a board, numbered from 1; each has its own table.
inline constexpr int MaxRelays = 8;
// The file of relay k's table: "Recette0.txt" for relay 1, "Recette1.txt" for relay 2, up to
// "Recette7.txt" for relay 8.
std::string scheduleFileName(int relay);
// The holiday periods, beside the tables (see holidays.h).
inline constexpr const char *HolidayFileName = "Vacances.txt";

// The file could not be opened for reading: it is missing, unreadable, not a regular file, or a writer
// holds it. The message is "Unable to open file "NAME""; the reason says which, and missing() tells
// whether nothing at all is at the path (no file, and no link either).
class FileOpenError : public Error {
public:
    FileOpenError(const std::string &fileName, std::string reason, bool missing = false);
    bool missing() const noexcept { return missing_; }

private:
    bool missing_;
};

// The file could not be created: it is read-only, the directory is not writable, or another process
// holds it. The message is "Unable to create file "NAME"".
class FileCreateError : public Error {
public:
    FileCreateError(const std::string &fileName, std::string reason);
};

// Writing the file stopped short. The message is "Stream write error".
class FileWriteError : public Error {
public:
    FileWriteError(const std::string &fileName, std::string reason);
};

// The whole file text: every row from the header row down, every column, comma-separated, CR LF after
// each line; empty for a table without rows or columns. A table of three columns whose third is the days
// column (header "Jours" or empty) with no days in any data row is written as two columns.
std::string scheduleText(const ScheduleTable &table);

// Fills the table from the bytes of a file: the first line that is not empty goes to row 0, the
// following ones to rows 1 and up; the table takes the size of the lines, cells without a field keep
// their texts, and a text without lines empties the table. Never fails because of the bytes; a failure
// for want of memory leaves the table as it was.
void applyScheduleText(ScheduleTable &table, std::string_view fileBytes);

// Replaces the file by the table's text atomically: the old file stays as it was unless the new one is
// complete on disk. Throws FileCreateError or FileWriteError. The new file is written beside the old one,
// unnamed where the file system allows it, and temporary files that dead saves left there are removed.
void saveScheduleFile(const ScheduleTable &table, const std::string &fileName = ScheduleFileName);

// Reads the whole file under a shared lock and applies it to the table. Only a regular file is read:
// anything else (a FIFO, a device) fails as a file that cannot be opened. Throws FileOpenError, leaving
// the table unchanged.
void loadScheduleFile(ScheduleTable &table, const std::string &fileName = ScheduleFileName);

// Reads the holiday file as loadScheduleFile reads the schedule file (a regular file only, whole, under a
// shared lock) and gives what readHolidays makes of it: the periods, and an error for each line that is
// not one. Nothing at the path is the usual case of a program without holidays: std::nullopt, while an
// empty file gives no periods. Throws FileOpenError for a file that is there but cannot be read
// (unreadable, not a regular file, a link to nothing, held by a writer).
std::optional<HolidayFile> loadHolidayFile(const std::string &fileName = HolidayFileName);

// Replaces the holiday file by the periods' text (holidayFileText), atomically and keeping the file's
// owner and permissions, as saveScheduleFile replaces the schedule file; the same failures.
void saveHolidayFile(const std::vector<HolidayPeriod> &periods,
                     const std::string &fileName = HolidayFileName);

} // namespace programmateur
