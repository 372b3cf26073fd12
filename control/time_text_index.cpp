#include "control/time_text_index.h"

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
std::optional<std::uint64_t> KeyOf(std::string_view text) {
    if (text.size() != 7 && text.size() != 8)
        return std::nullopt;
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0 || byte > 0x7F)
            return std::nullopt;
        key |= std::uint64_t{byte} << (8 * i);
    }
    return key;
}

std::int32_t SlotOf(int col, int row) {
    return static_cast<std::int32_t>(row * 2 + col);
}

} // namespace

TTimeTextIndex::TTimeTextIndex(const TScheduleTable &table) : table_(table) {
    Rebuild();
    table_.AddListener(this);
}

TTimeTextIndex::~TTimeTextIndex() {
    table_.RemoveListener(this);
}

std::span<const std::int32_t> TTimeTextIndex::Matches(std::string_view text) const {
    const std::optional<std::uint64_t> key = KeyOf(text);
    if (!key)
        return {};
    Refresh();
    const auto found = slots_.find(*key);
    if (found == slots_.end())
        return {};
    return found->second;
}

int TTimeTextIndex::FirstStartRow() const {
    Refresh();
    return firstStartRow_;
}

void TTimeTextIndex::CellChanged(int col, int row, std::string_view previous) noexcept {
    if (stale_ || col > 1 || row < 1)
        return;
    try {
        const std::string &text = table_.Cells(col, row);
        const std::int32_t slot = SlotOf(col, row);
        if (const std::optional<std::uint64_t> key = KeyOf(previous))
            Remove(*key, slot);
        if (const std::optional<std::uint64_t> key = KeyOf(text))
            Add(*key, slot);
        if (col == 0)
            SetStartFilled(row, !text.empty());
    } catch (...) {
        stale_ = true;
    }
}

void TTimeTextIndex::TableAboutToBeReset() noexcept {
    resetting_ = true;
    stale_ = true;
}

void TTimeTextIndex::TableReset() noexcept {
    resetting_ = false;
    try {
        Rebuild();
    } catch (...) {
        // Left stale: the next query tries again.
    }
}

void TTimeTextIndex::Refresh() const {
    if (stale_)
        Rebuild();
}

void TTimeTextIndex::Rebuild() const {
    stale_ = true;
    slots_ = {};
    startFilled_ = {};
    firstStartRow_ = 0;
    const int rows = table_.RowCount();
    const int cols = std::min(table_.ColCount(), 2);
    if (rows > MaxRows)
        throw std::length_error("too many rows to index");
    startFilled_.assign(static_cast<std::size_t>((rows + BitsPerWord - 1) / BitsPerWord), 0);
    for (int row = 1; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::string &text = table_.Cells(col, row);
            if (col == 0 && !text.empty())
                SetStartFilled(row, true);
            if (const std::optional<std::uint64_t> key = KeyOf(text))
                slots_[*key].push_back(SlotOf(col, row));
        }
    }
    // During a reset the table may change again unannounced: each query then rebuilds.
    stale_ = resetting_;
}

void TTimeTextIndex::Add(std::uint64_t key, std::int32_t slot) const {
    std::vector<std::int32_t> &cells = slots_[key];
    cells.insert(std::upper_bound(cells.begin(), cells.end(), slot), slot);
}

void TTimeTextIndex::Remove(std::uint64_t key, std::int32_t slot) const {
    const auto found = slots_.find(key);
    if (found == slots_.end())
        return;
    std::vector<std::int32_t> &cells = found->second;
    const auto at = std::lower_bound(cells.begin(), cells.end(), slot);
    if (at != cells.end() && *at == slot)
        cells.erase(at);
    // A text no cell holds any more takes no memory.
    if (cells.empty())
        slots_.erase(found);
}

void TTimeTextIndex::SetStartFilled(int row, bool filled) const {
    const auto word = static_cast<std::size_t>(row / BitsPerWord);
    const std::uint64_t bit = std::uint64_t{1} << (row % BitsPerWord);
    if (filled) {
        startFilled_[word] |= bit;
        if (firstStartRow_ == 0 || row < firstStartRow_)
            firstStartRow_ = row;
        return;
    }
    startFilled_[word] &= ~bit;
    if (row != firstStartRow_)
        return;
    // The first start cell was emptied: the next filled one, a word of rows at a time.
    firstStartRow_ = 0;
    for (std::size_t w = word; w < startFilled_.size(); ++w) {
        const std::uint64_t rest = w == word ? startFilled_[w] & ~(bit | (bit - 1)) : startFilled_[w];
        if (rest != 0) {
            firstStartRow_ =
                static_cast<int>(w * BitsPerWord + static_cast<std::size_t>(std::countr_zero(rest)));
            return;
        }
    }
}

} // namespace programmateur
