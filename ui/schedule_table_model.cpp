#include "ui/schedule_table_model.h"

#include "schedule/week_days.h"
#include "time/time_text.h"

#include <QColor>

#include <algorithm>

namespace programmateur {

namespace {

// The start and end columns: the only cells that act.
constexpr int TimeColumns = 2;

// The tint of a cell that never acts.
const QColor NeverActsTint(255, 214, 153);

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
    if (parent.isValid())
        return 0;
    return daysColumnIsVirtual() ? ScheduleTable::DaysColumn + 1 : table_.columnCount();
}

bool ScheduleTableModel::daysColumnIsVirtual() const {
    return table_.fixedRowCount() > 0 && table_.columnCount() == ScheduleTable::DaysColumn;
}

QVariant ScheduleTableModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid())
        return {};
    if (index.column() >= table_.columnCount())
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(QString()) : QVariant();
    const std::string &cell = table_.cell(index.column(), index.row() + table_.fixedRowCount());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(cell);
    case Qt::EditRole:
        return QString::fromStdString(cell);
    case Qt::BackgroundRole:
        if (neverActs(index.column(), cell) || daysUnreadable(index.column(), cell))
            return NeverActsTint;
        return {};
    case Qt::ToolTipRole:
        if (neverActs(index.column(), cell)) {
            const std::optional<std::string> written = timeTextOfCell(cell, locale_);
            return QStringLiteral("Never switches: the clock writes %1")
                .arg(written ? QString::fromStdString(*written) : QStringLiteral("no such time"));
        }
        if (daysUnreadable(index.column(), cell))
            return QStringLiteral("Jours illisibles : cette ligne n\u2019agit aucun jour. Jours de 1 (lundi) "
                                  "\u00e0 7 (dimanche), par exemple \u00ab 1-5 \u00bb ou \u00ab 6 7 "
                                  "\u00bb ; vide = tous les jours.");
        return {};
    default:
        return {};
    }
}

bool ScheduleTableModel::neverActs(int col, const std::string &cell) const {
    return col < TimeColumns && !cell.empty() && !secondOfDayOfTimeText(cell, locale_);
}

bool ScheduleTableModel::daysUnreadable(int col, const std::string &cell) {
    return col == ScheduleTable::DaysColumn && !readWeekDays(cell);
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
    if (orientation != Qt::Horizontal || table_.fixedRowCount() == 0 || section >= columnCount())
        return {};
    if (role == Qt::ToolTipRole && section == ScheduleTable::DaysColumn)
        return QStringLiteral("Jours o\u00f9 la ligne agit, de 1 (lundi) \u00e0 7 (dimanche) ; "
                              "vide = tous les jours");
    if (role != Qt::DisplayRole)
        return {};
    if (section >= table_.columnCount())
        return QString::fromUtf8(ScheduleTable::HeaderDays.data(),
                                 static_cast<qsizetype>(ScheduleTable::HeaderDays.size()));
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
    const std::string text = value.toString().toStdString();
    if (index.column() >= table_.columnCount()) {
        if (text.empty())
            return true;
        widenForDays();
    }
    table_.setCell(index.column(), index.row() + table_.fixedRowCount(), text);
    return true;
}

void ScheduleTableModel::widenForDays() {
    widening_ = true;
    table_.beginUpdate();
    try {
        table_.setColumnCount(ScheduleTable::DaysColumn + 1);
        table_.setCell(ScheduleTable::DaysColumn, 0, ScheduleTable::HeaderDays);
    } catch (...) {
        // Narrowing frees and cannot fail: the table is left as it was.
        table_.setColumnCount(ScheduleTable::DaysColumn);
        table_.endUpdate();
        widening_ = false;
        throw;
    }
    table_.endUpdate();
    widening_ = false;
    emit headerDataChanged(Qt::Horizontal, ScheduleTable::DaysColumn, ScheduleTable::DaysColumn);
}

QModelIndex ScheduleTableModel::appendRow() {
    if (table_.fixedRowCount() > 0) {
        table_.setRowCount(table_.rowCount() + 1);
    } else {
        // A table emptied by a file without lines gets its header row back, then the row.
        table_.beginUpdate();
        try {
            table_.setColumnCount(std::max(table_.columnCount(), ScheduleTable::InitialColumnCount));
            table_.setRowCount(2);
            table_.writeHeaders();
        } catch (...) {
            table_.endUpdate();
            throw;
        }
        table_.endUpdate();
    }
    return index(rowCount() - 1, 0);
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
    if (!widening_)
        beginResetModel();
}

void ScheduleTableModel::tableReset() noexcept {
    if (!widening_)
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
