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

TTimeTextIndex::TTimeTextIndex(const TScheduleTable &table)
    : table_(table), tableThread_(std::this_thread::get_id()) {
    Rebuild();
    table_.AddListener(this);
}

TTimeTextIndex::~TTimeTextIndex() {
    table_.RemoveListener(this);
}

void TTimeTextIndex::Find(std::string_view text, TFound &found) const {
    if (OnTableThread())
        Refresh();
    found.Slots.clear();
    const std::optional<std::uint64_t> key = KeyOf(text);
    const std::lock_guard lock(mutex_);
    found.RowCount = picture_->RowCount;
    found.ColCount = picture_->ColCount;
    found.FirstStartRow = picture_->FirstStartRow;
    if (!key)
        return;
    const auto cells = picture_->Slots.find(*key);
    if (cells == picture_->Slots.end())
        return;
    for (const std::int32_t slot : cells->second) {
        const int row = slot / 2;
        if (row >= picture_->RowCount)
            break;
        if (slot % 2 == 0 || picture_->StartIsFilled(row))
            found.Slots.push_back(slot);
    }
}

std::vector<std::int32_t> TTimeTextIndex::Matches(std::string_view text) const {
    const std::optional<std::uint64_t> key = KeyOf(text);
    if (!key)
        return {};
    Refresh();
    const std::lock_guard lock(mutex_);
    const auto cells = picture_->Slots.find(*key);
    return cells == picture_->Slots.end() ? std::vector<std::int32_t>() : cells->second;
}

TTimeTextIndex::TTexts TTimeTextIndex::Texts() const {
    if (OnTableThread())
        Refresh();
    TTexts texts;
    const std::lock_guard lock(mutex_);
    texts.ColCount = picture_->ColCount;
    texts.Texts.reserve(picture_->Slots.size());
    for (const auto &[key, slots] : picture_->Slots) {
        std::string text;
        for (std::uint64_t rest = key; rest != 0; rest >>= 8)
            text += static_cast<char>(rest & 0xFF);
        texts.Texts.push_back(std::move(text));
    }
    return texts;
}

int TTimeTextIndex::FirstStartRow() const {
    Refresh();
    const std::lock_guard lock(mutex_);
    return picture_->FirstStartRow;
}

void TTimeTextIndex::CellChanged(int col, int row, std::string_view previous) noexcept {
    if (stale_) {
        // The next change after one the index could not follow brings it back.
        if (!resetting_)
            TableReset();
        return;
    }
    if (col > 1 || row < 1)
        return;
    try {
        const std::string &text = table_.Cells(col, row);
        const std::int32_t slot = SlotOf(col, row);
        const std::lock_guard lock(mutex_);
        // A failure half way leaves the picture inexact; stale, it is rebuilt before the next query here.
        if (const std::optional<std::uint64_t> key = KeyOf(previous))
            picture_->Remove(*key, slot);
        if (const std::optional<std::uint64_t> key = KeyOf(text))
            picture_->Add(*key, slot);
        if (col == 0)
            picture_->SetStartFilled(row, !text.empty());
    } catch (...) {
        stale_ = true;
    }
}

void TTimeTextIndex::TableAboutToBeReset() noexcept {
    // Other threads go on reading the picture of the table as it was.
    resetting_ = true;
    stale_ = true;
}

void TTimeTextIndex::TableReset() noexcept {
    resetting_ = false;
    try {
        Rebuild();
    } catch (...) {
        // Left stale: the next query or change on the table's thread tries again.
    }
}

void TTimeTextIndex::Refresh() const {
    if (stale_)
        Rebuild();
}

void TTimeTextIndex::Rebuild() const {
    stale_ = true;
    std::unique_ptr<TPicture> picture = PictureOfTable();
    {
        const std::lock_guard lock(mutex_);
        picture_.swap(picture);
    }
    // The old picture goes outside the lock. During a reset the table may change again unannounced: each
    // query then rebuilds.
    stale_ = resetting_;
}

std::unique_ptr<TTimeTextIndex::TPicture> TTimeTextIndex::PictureOfTable() const {
    auto picture = std::make_unique<TPicture>();
    const int rows = table_.RowCount();
    const int cols = std::min(table_.ColCount(), 2);
    if (rows > MaxRows)
        throw std::length_error("too many rows to index");
    picture->RowCount = rows;
    picture->ColCount = table_.ColCount();
    picture->StartFilled.assign(static_cast<std::size_t>((rows + BitsPerWord - 1) / BitsPerWord), 0);
    for (int row = 1; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::string &text = table_.Cells(col, row);
            if (col == 0 && !text.empty())
                picture->SetStartFilled(row, true);
            if (const std::optional<std::uint64_t> key = KeyOf(text))
                picture->Slots[*key].push_back(SlotOf(col, row));
        }
    }
    return picture;
}

bool TTimeTextIndex::TPicture::StartIsFilled(int row) const {
    const auto word = static_cast<std::size_t>(row / BitsPerWord);
    return word < StartFilled.size() && (StartFilled[word] >> (row % BitsPerWord) & 1) != 0;
}

void TTimeTextIndex::TPicture::Add(std::uint64_t key, std::int32_t slot) {
    std::vector<std::int32_t> &cells = Slots[key];
    cells.insert(std::upper_bound(cells.begin(), cells.end(), slot), slot);
}

void TTimeTextIndex::TPicture::Remove(std::uint64_t key, std::int32_t slot) {
    const auto found = Slots.find(key);
    if (found == Slots.end())
        return;
    std::vector<std::int32_t> &cells = found->second;
    const auto at = std::lower_bound(cells.begin(), cells.end(), slot);
    if (at != cells.end() && *at == slot)
        cells.erase(at);
    // A text no cell holds any more takes no memory.
    if (cells.empty())
        Slots.erase(found);
}

void TTimeTextIndex::TPicture::SetStartFilled(int row, bool filled) {
    const auto word = static_cast<std::size_t>(row / BitsPerWord);
    const std::uint64_t bit = std::uint64_t{1} << (row % BitsPerWord);
    if (filled) {
        StartFilled[word] |= bit;
        if (FirstStartRow == 0 || row < FirstStartRow)
            FirstStartRow = row;
        return;
    }
    StartFilled[word] &= ~bit;
    if (row != FirstStartRow)
        return;
    // The first start cell was emptied: the next filled one, a word of rows at a time.
    FirstStartRow = 0;
    for (std::size_t w = word; w < StartFilled.size(); ++w) {
        const std::uint64_t rest = w == word ? StartFilled[w] & ~(bit | (bit - 1)) : StartFilled[w];
        if (rest != 0) {
            FirstStartRow =
                static_cast<int>(w * BitsPerWord + static_cast<std::size_t>(std::countr_zero(rest)));
            return;
        }
    }
}

} // namespace programmateur
