#include "ui/schedule_table_model.h"

#include "time/time_text.h"

#include <QColor>

#include <algorithm>

namespace programmateur {

namespace {

// The start and end columns: the only cells that act.
constexpr int TimeColumns = 2;

} // namespace

ScheduleTableModel::ScheduleTableModel(ScheduleTable &table, QObject *parent)
    : QAbstractTableModel(parent), table_(table) {
    table_.addListener(this);
}

ScheduleTableModel::~ScheduleTableModel() {
    table_.removeListener(this);
}

int ScheduleTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : table_.rowCount() - table_.fixedRowCount();
}

int ScheduleTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : table_.columnCount();
}

QVariant ScheduleTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid())
        return {};
    const std::string &cell = table_.cell(index.column(), index.row() + table_.fixedRowCount());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(cell);
    case Qt::EditRole:
        return QString::fromStdString(cell);
    case Qt::BackgroundRole:
        if (neverActs(index.column(), cell))
            return QColor(255, 214, 153);
        return {};
    case Qt::ToolTipRole:
        if (neverActs(index.column(), cell)) {
            const std::optional<std::string> written = timeTextOfCell(cell, locale_);
            return QStringLiteral("Never switches: the clock writes %1")
                .arg(written ? QString::fromStdString(*written) : QStringLiteral("no such time"));
        }
        return {};
    default:
        return {};
    }
}

bool ScheduleTableModel::neverActs(int col, const std::string &cell) const {
    return col < TimeColumns && !cell.empty() && !secondOfDayOfTimeText(cell, locale_);
}

void ScheduleTableModel::setLocaleItems(const LocaleItems &locale) {
    if (locale == locale_)
        return;
    locale_ = locale;
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, std::min(columnCount(), TimeColumns) - 1),
                         {Qt::BackgroundRole, Qt::ToolTipRole});
}

QString ScheduleTableModel::displayText(std::string_view cell) {
    if (cell.size() <= DisplayedBytes)
        return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
    // Cut before a byte that continues a UTF-8 sequence, so that no character is split.
    std::size_t end = DisplayedBytes;
    while (end > 0 && (static_cast<unsigned char>(cell[end]) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(end)) + QChar(0x2026);
}

QVariant ScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || table_.fixedRowCount() == 0 ||
        section >= table_.columnCount())
        return {};
    // A header is laid out whole when drawn: it is cut as a cell is.
    return displayText(table_.cell(section, 0));
}

Qt::ItemFlags ScheduleTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool ScheduleTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    table_.setCell(index.column(), index.row() + table_.fixedRowCount(), value.toString().toStdString());
    return true;
}

void ScheduleTableModel::cellChanged(int col, int row, std::string_view) noexcept {
    if (row < table_.fixedRowCount()) {
        emit headerDataChanged(Qt::Horizontal, col, col);
        return;
    }
    const QModelIndex cell = index(row - table_.fixedRowCount(), col);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole, Qt::ToolTipRole});
}

void ScheduleTableModel::tableAboutToBeReset() noexcept {
    beginResetModel();
}

void ScheduleTableModel::tableReset() noexcept {
    endResetModel();
}

void ScheduleTableModel::makeRoomFor(int rows, int cols) {
    // The views lay out a section for each row and column as the reset reaches them, and a process
    // that runs out of memory there ends: the room they need, with their buffers' growth, is asked for
    // first and given back, so that a table too large for the memory left fails as the load that brings
    // it, before it replaces anything.
    constexpr std::size_t BytesPerSection = 64;
    room_.reset(
        new char[(static_cast<std::size_t>(rows) + static_cast<std::size_t>(cols)) * BytesPerSection]);
    room_.reset();
}

} // namespace programmateur
