/*
 * Finds the start and end cells that hold a given time text by a lookup instead of a walk over the
 * table. The answers come from a picture of the table, which is built whole, then patched as cells
 * change. A change that cannot be followed marks it stale, and the next query or change on the
 * table's thread builds it anew. Other threads read the picture as it stands, never the table, and
 * the mutex covers each read, patch or swap of it.
 */
#include "control/time_text_index.h"

#include "schedule/week_days.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <stdexcept>

namespace programmateur {

namespace {

// The rows whose slots fit in an int32.
constexpr int MaxRows = (INT32_MAX - 1) / 2 + 1;
constexpr int BitsPerWord = 64;

// A text of 7 or 8 ASCII bytes as one number, its first byte lowest. No cell holds a NUL, so a 7-byte
// text (eighth byte 0) never meets an 8-byte one.
std::optional<std::uint64_t> keyOf(std::string_view text) {
    if (text.size() != 7 && text.size() != 8)
        return std::nullopt;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0 || byte > 0x7F)
            return std::nullopt;
        // "08:00:00" becomes 0x30303A30303A3830: the leading '0' (0x30) is the lowest byte and the
        // '8' (0x38) the next.
        key |= std::uint64_t{byte} << (8 * i);
    }
    return key;
}

// Takes column 0 or 1 only: the end cell of row 3 is slot 7, and 7 / 2 and 7 % 2 give row and
// column back. Ascending slots therefore run row by row, start before end.
std::int32_t slotOf(int col, int row) {
    return static_cast<std::int32_t>(row * 2 + col);
}

// A time of day written "H?MM?SS" or "HH?MM?SS" with any separator, as seconds since midnight; the order
// of a row's start and end needs no locale.
std::optional<int> secondOfDayOfAnyClock(std::string_view text) {
    if (text.size() != 7 && text.size() != 8)
        return std::nullopt;
    // 1 when the hour has two digits, else 0; it shifts the minutes and seconds. "8:05:30" has
    // them at 2 and 5, "08:05:30" at 3 and 6, and both give (8 * 60 + 5) * 60 + 30 = 29130.
    const std::size_t h = text.size() - 7;
    const auto digit = [&](std::size_t i) -> std::optional<int> {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        return text[i] - '0';
    };
    int values[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, h + 2, h + 5};
    const std::size_t lengths[3] = {h + 1, 2, 2};
    for (int part = 0; part < 3; ++part) {
        for (std::size_t i = starts[part]; i < starts[part] + lengths[part]; ++i) {
            const std::optional<int> d = digit(i);
            if (!d)
                return std::nullopt;
            values[part] = values[part] * 10 + *d;
        }
    }
    if (values[0] > 23 || values[1] > 59 || values[2] > 59)
        return std::nullopt;
    return (values[0] * 60 + values[1]) * 60 + values[2];
}

} // namespace

TimeTextIndex::TimeTextIndex(const ScheduleTable &table)
    : table_(table), tableThread_(std::this_thread::get_id()) {
    // The first build comes before the registration: if it throws, no destructor runs, and the
    // table must not be left with a listener that is gone.
    rebuild();
    table_.addListener(this);
}

TimeTextIndex::~TimeTextIndex() {
    table_.removeListener(this);
}

// Fills found with the table's measures even when the text matches nothing. matchSlots and
// matchFlags run in parallel, one entry per match. Off the table's thread the picture may be older
// than the table, since only the table's own thread may rebuild it.
void TimeTextIndex::find(std::string_view text, Found &found) const {
    if (onTableThread())
        refresh();
    found.matchSlots.clear();
    found.matchFlags.clear();
    const std::optional<std::uint64_t> key = keyOf(text);
    const std::lock_guard lock(mutex_);
    found.rowCount = picture_->rowCount;
    found.columnCount = picture_->columnCount;
    found.firstStartRow = picture_->firstStartRow;
    found.hasDays = picture_->rowsWithDays > 0;
    if (!key)
        return;
    const auto cells = picture_->matchSlots.find(*key);
    if (cells == picture_->matchSlots.end())
        return;
    for (const std::int32_t slot : cells->second) {
        const int row = slot / 2;
        if (row >= picture_->rowCount)
            break;
        // An end cell counts only when its row has a start text; a start cell that matched is
        // filled by itself.
        if (slot % 2 == 0 || picture_->startIsFilled(row)) {
            found.matchSlots.push_back(slot);
            found.matchFlags.push_back(picture_->rowFlags[static_cast<std::size_t>(row)]);
        }
    }
}

// Unlike find(), keeps the end cells of rows without a start. It refreshes without asking which
// thread it is on, so it belongs on the table's thread, as does firstStartRow().
std::vector<std::int32_t> TimeTextIndex::matches(std::string_view text) const {
    const std::optional<std::uint64_t> key = keyOf(text);
    if (!key)
        return {};
    refresh();
    const std::lock_guard lock(mutex_);
    const auto cells = picture_->matchSlots.find(*key);
    return cells == picture_->matchSlots.end() ? std::vector<std::int32_t>() : cells->second;
}

TimeTextIndex::Texts TimeTextIndex::texts() const {
    if (onTableThread())
        refresh();
    Texts texts;
    const std::lock_guard lock(mutex_);
    texts.columnCount = picture_->columnCount;
    texts.hasDays = picture_->rowsWithDays > 0;
    texts.cellTexts.reserve(picture_->matchSlots.size());
    for (const auto &[key, slots] : picture_->matchSlots) {
        std::string text;
        // Undoes keyOf(), lowest byte first. Stopping at zero loses nothing, as no key holds a NUL
        // byte inside its text.
        for (std::uint64_t rest = key; rest != 0; rest >>= 8)
            text += static_cast<char>(rest & 0xFF);
        texts.cellTexts.push_back(std::move(text));
    }
    return texts;
}

int TimeTextIndex::firstStartRow() const {
    refresh();
    const std::lock_guard lock(mutex_);
    return picture_->firstStartRow;
}

// Runs once the table holds the new text, with the old one in previous. The row must lie within
// the picture, whose arrays are not checked against it.
void TimeTextIndex::cellChanged(int col, int row, std::string_view previous) noexcept {
    if (stale_) {
        // The next change after one the index could not follow brings it back.
        if (!resetting_)
            tableReset();
        return;
    }
    // Row 0 is not indexed, and columns after the days column have no part in a match.
    if (col > ScheduleTable::DaysColumn || row < 1)
        return;
    try {
        // Read before the lock, for start, end and days cells alike: a new start or end can change
        // whether the row ends the next day.
        const std::uint8_t flags = rowFlagsOfTable(row);
        const std::lock_guard lock(mutex_);
        picture_->setRowFlags(row, flags);
        if (col == ScheduleTable::DaysColumn)
            return;
        const std::string &text = table_.cell(col, row);
        const std::int32_t slot = slotOf(col, row);
        // A failure half way leaves the picture inexact; stale, it is rebuilt before the next query here.
        if (const std::optional<std::uint64_t> key = keyOf(previous))
            picture_->remove(*key, slot);
        if (const std::optional<std::uint64_t> key = keyOf(text))
            picture_->add(*key, slot);
        if (col == 0)
            picture_->setStartFilled(row, !text.empty());
    } catch (...) {
        stale_ = true;
    }
}

void TimeTextIndex::tableAboutToBeReset() noexcept {
    // Other threads go on reading the picture of the table as it was.
    resetting_ = true;
    // Until tableReset(), cell changes are ignored and each refresh on the table's thread builds a
    // new picture.
    stale_ = true;
}

void TimeTextIndex::tableReset() noexcept {
    resetting_ = false;
    try {
        rebuild();
    } catch (...) {
        // Left stale: the next query or change on the table's thread tries again.
    }
}

void TimeTextIndex::refresh() const {
    if (stale_)
        rebuild();
}

void TimeTextIndex::rebuild() const {
    // Set first, so that a build that throws leaves the index stale and the former picture in
    // place.
    stale_ = true;
    // Built outside the lock: readers on other threads wait for the swap alone, not for the walk
    // of the table.
    std::unique_ptr<Picture> picture = pictureOfTable();
    {
        const std::lock_guard lock(mutex_);
        picture_.swap(picture);
    }
    // The old picture goes outside the lock. During a reset the table may change again unannounced: each
    // query then rebuilds.
    stale_ = resetting_;
}

std::unique_ptr<TimeTextIndex::Picture> TimeTextIndex::pictureOfTable() const {
    auto picture = std::make_unique<Picture>();
    const int rows = table_.rowCount();
    const int cols = std::min(table_.columnCount(), 2);
    if (rows > MaxRows)
        throw std::length_error("too many rows to index");
    picture->rowCount = rows;
    picture->columnCount = table_.columnCount();
    // Rounded up to whole words: 65 rows take 2.
    picture->startFilled.assign(static_cast<std::size_t>((rows + BitsPerWord - 1) / BitsPerWord), 0);
    // Must be filled before the loop, because setRowFlags() compares new flags with those held to
    // keep its count.
    picture->rowFlags.assign(static_cast<std::size_t>(std::max(rows, 0)), WeekDays::everyDay().bits());
    for (int row = 1; row < rows; ++row) {
        picture->setRowFlags(row, rowFlagsOfTable(row));
        for (int col = 0; col < cols; ++col) {
            const std::string &text = table_.cell(col, row);
            if (col == 0 && !text.empty())
                picture->setStartFilled(row, true);
            // Rows and columns are walked in ascending order, so appending leaves each list
            // sorted, as the binary searches in add() and remove() need.
            if (const std::optional<std::uint64_t> key = keyOf(text))
                picture->matchSlots[*key].push_back(slotOf(col, row));
        }
    }
    return picture;
}

std::uint8_t TimeTextIndex::rowFlagsOfTable(int row) const {
    const int cols = table_.columnCount();
    std::uint8_t flags = WeekDays::everyDay().bits();
    if (cols > ScheduleTable::DaysColumn) {
        const std::optional<WeekDays> days = readWeekDays(table_.cell(ScheduleTable::DaysColumn, row));
        // A days text that cannot be read gives the row no day at all, rather than every day.
        flags = static_cast<std::uint8_t>(days ? days->bits() : 0);
    }
    if (cols > 1) {
        const std::optional<int> start = secondOfDayOfAnyClock(table_.cell(0, row));
        const std::optional<int> end = secondOfDayOfAnyClock(table_.cell(1, row));
        // From "22:00:00" to "06:00:00" is 79200 to 21600, so the row ends the next day. Equal
        // times, or one that is not a time of day, leave the flag out.
        if (start && end && *end < *start)
            flags |= EndsNextDay;
    }
    return flags;
}

void TimeTextIndex::Picture::setRowFlags(int row, std::uint8_t flags) {
    std::uint8_t &held = rowFlags[static_cast<std::size_t>(row)];
    // Only the day bits are compared, so the next-day flag does not affect the count. rowsWithDays
    // moves by one when a row goes from every day to fewer or back; a row with no day counts too.
    const bool had = (held & DayBits) != DayBits;
    const bool has = (flags & DayBits) != DayBits;
    rowsWithDays += (has ? 1 : 0) - (had ? 1 : 0);
    held = flags;
}

bool TimeTextIndex::Picture::startIsFilled(int row) const {
    const auto word = static_cast<std::size_t>(row / BitsPerWord);
    return word < startFilled.size() && (startFilled[word] >> (row % BitsPerWord) & 1) != 0;
}

// Does not look for the slot first: adding it twice would list it twice, so a changed cell has its
// old key removed before the new one is added.
void TimeTextIndex::Picture::add(std::uint64_t key, std::int32_t slot) {
    std::vector<std::int32_t> &cells = matchSlots[key];
    cells.insert(std::upper_bound(cells.begin(), cells.end(), slot), slot);
}

void TimeTextIndex::Picture::remove(std::uint64_t key, std::int32_t slot) {
    const auto found = matchSlots.find(key);
    if (found == matchSlots.end())
        return;
    std::vector<std::int32_t> &cells = found->second;
    const auto at = std::lower_bound(cells.begin(), cells.end(), slot);
    if (at != cells.end() && *at == slot)
        cells.erase(at);
    // A text no cell holds any more takes no memory.
    if (cells.empty())
        matchSlots.erase(found);
}

// Keeps firstStartRow at the lowest filled row; 0 can stand for none because row 0 is never
// marked.
void TimeTextIndex::Picture::setStartFilled(int row, bool filled) {
    const auto word = static_cast<std::size_t>(row / BitsPerWord);
    const std::uint64_t bit = std::uint64_t{1} << (row % BitsPerWord);
    if (filled) {
        startFilled[word] |= bit;
        if (firstStartRow == 0 || row < firstStartRow)
            firstStartRow = row;
        return;
    }
    startFilled[word] &= ~bit;
    if (row != firstStartRow)
        return;
    // The first start cell was emptied: the next filled one, a word of rows at a time.
    firstStartRow = 0;
    for (std::size_t w = word; w < startFilled.size(); ++w) {
        // In the first word the mask drops the emptied row and those below it: for row 5 the bit
        // is 32 and bits 0 to 5 go. For row 63 the whole word goes and the search moves on.
        const std::uint64_t rest = w == word ? startFilled[w] & ~(bit | (bit - 1)) : startFilled[w];
        if (rest != 0) {
            // The lowest set bit is the lowest row: bit 6 of word 1 is row 70.
            firstStartRow =
                static_cast<int>(w * BitsPerWord + static_cast<std::size_t>(std::countr_zero(rest)));
            return;
        }
    }
}

} // namespace programmateur
