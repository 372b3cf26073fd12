#include "ui/schedule_table_model.h"

namespace programmateur {

TScheduleTableModel::TScheduleTableModel(TScheduleTable &table, QObject *parent)
    : QAbstractTableModel(parent), table_(table) {
    table_.AddListener(this);
}

TScheduleTableModel::~TScheduleTableModel() {
    table_.RemoveListener(this);
}

int TScheduleTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : table_.RowCount() - table_.FixedRows();
}

int TScheduleTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : table_.ColCount();
}

QVariant TScheduleTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const std::string &cell = table_.Cells(index.column(), index.row() + table_.FixedRows());
    if (role == Qt::EditRole)
        return QString::fromStdString(cell);
    return DisplayText(cell);
}

QString TScheduleTableModel::DisplayText(std::string_view cell) {
    if (cell.size() <= DisplayedBytes)
        return QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()));
    // Cut before a byte that continues a UTF-8 sequence, so that no character is split.
    std::size_t end = DisplayedBytes;
    while (end > 0 && (static_cast<unsigned char>(cell[end]) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(end)) + QChar(0x2026);
}

QVariant TScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || table_.FixedRows() == 0 ||
        section >= table_.ColCount())
        return {};
    return QString::fromStdString(table_.Cells(section, 0));
}

Qt::ItemFlags TScheduleTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool TScheduleTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    table_.SetCells(index.column(), index.row() + table_.FixedRows(), value.toString().toStdString());
    return true;
}

void TScheduleTableModel::CellChanged(int col, int row, std::string_view) noexcept {
    if (row < table_.FixedRows()) {
        emit headerDataChanged(Qt::Horizontal, col, col);
        return;
    }
    const QModelIndex cell = index(row - table_.FixedRows(), col);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

void TScheduleTableModel::TableAboutToBeReset() noexcept {
    beginResetModel();
}

void TScheduleTableModel::TableReset() noexcept {
    endResetModel();
}

} // namespace programmateur
