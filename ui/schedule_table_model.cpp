#include "ui/schedule_table_model.h"

namespace programmateur {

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
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const std::string &cell = table_.cell(index.column(), index.row() + table_.fixedRowCount());
    if (role == Qt::EditRole)
        return QString::fromStdString(cell);
    return displayText(cell);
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
    return QString::fromStdString(table_.cell(section, 0));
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
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

void ScheduleTableModel::tableAboutToBeReset() noexcept {
    beginResetModel();
}

void ScheduleTableModel::tableReset() noexcept {
    endResetModel();
}

} // namespace programmateur
