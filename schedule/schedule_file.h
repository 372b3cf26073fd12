#pragma once

#include "schedule/schedule_table.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace programmateur {

// The file that keeps the schedule table between runs, in the working directory.
inline constexpr const char *ScheduleFileName = "Recette0.txt";

// The file could not be opened for reading: it is missing, unreadable, or a writer holds it.
class EFOpenError : public std::runtime_error {
public:
    explicit EFOpenError(const std::string &fileName);
};

// The file could not be created: it is read-only, the directory is not writable, or another process
// holds it.
class EFCreateError : public std::runtime_error {
public:
    explicit EFCreateError(const std::string &fileName);
};

// Writing the file stopped short.
class EWriteError : public std::runtime_error {
public:
    EWriteError();
};

// The whole file text: every row from the header row down, every column, comma-separated, CR LF after
// each line; empty for a table without rows or columns.
std::string ScheduleText(const TScheduleTable &table);

// Fills the table from the bytes of a file: the first line that is not empty goes to row 0, the
// following ones to rows 1 and up; the table takes the size of the lines, cells without a field keep
// their texts, and a text without lines empties the table. Never fails because of the bytes; a failure
// for want of memory leaves the table as it was.
void ApplyScheduleText(TScheduleTable &table, std::string_view fileBytes);

// Replaces the file by the table's text atomically: the old file stays as it was unless the new one is
// complete on disk. Throws EFCreateError or EWriteError. The new file is written beside the old one,
// unnamed where the file system allows it, and temporary files that dead saves left there are removed.
void SaveToCSVFile(const TScheduleTable &table, const std::string &fileName = ScheduleFileName);

// Reads the whole file under a shared lock and applies it to the table. Only a regular file is read:
// anything else (a FIFO, a device) fails as a file that cannot be opened. Throws EFOpenError, leaving
// the table unchanged.
void LoadFromCSVFile(TScheduleTable &table, const std::string &fileName = ScheduleFileName);

} // namespace programmateur
