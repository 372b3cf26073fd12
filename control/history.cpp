/*
 * Keeps the newest lines of text as a Qt list model, oldest first, up to a limit set at
 * construction. Append announces the rows it drops and the rows it adds as two separate changes,
 * so that attached views stay in step.
 */
#include "control/history.h"

#include <algorithm>

namespace programmateur {

// A negative limit counts as 0, and Append then keeps nothing.
THistory::THistory(int limit, QObject *parent) : QAbstractListModel(parent), limit_(std::max(limit, 0)) {}

int THistory::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant THistory::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= Count() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return QString::fromStdString(Line(index.row()));
}

QStringList THistory::Lines() const {
    QStringList lines;
    lines.reserve(Count());
    for (const std::string &line : lines_)
        lines.append(QString::fromStdString(line));
    return lines;
}

void THistory::Append(const QStringList &lines) {
    const int incoming = static_cast<int>(std::min<qsizetype>(lines.size(), limit_));
    if (incoming == 0)
        return;
    // A batch longer than the limit: only its last lines stay.
    const qsizetype firstKept = lines.size() - incoming;
    // With a limit of 100, 95 lines held and 10 incoming, 5 go. As incoming is at most the limit,
    // this is never more than the lines held.
    const int dropped = std::max(0, Count() + incoming - limit_);
    if (dropped > 0) {
        beginRemoveRows({}, 0, dropped - 1);
        lines_.erase(lines_.begin(), lines_.begin() + dropped);
        endRemoveRows();
    }
    // Counted after the removal: in the same example the new rows are 90 to 99.
    beginInsertRows({}, Count(), Count() + incoming - 1);
    for (qsizetype i = firstKept; i < lines.size(); ++i)
        lines_.push_back(lines[i].toStdString());
    endInsertRows();
}

void THistory::Clear() {
    if (lines_.empty())
        return;
    beginResetModel();
    lines_ = {};
    endResetModel();
}

} // namespace programmateur
