/*
 * Keeps a bounded queue of lines and tells the attached views about each change. An append first
 * removes the oldest rows to make room, then inserts the new ones, as two separate notifications,
 * so the row count never exceeds the limit.
 */
#include "ui/history_model.h"

#include <algorithm>

namespace programmateur {

HistoryModel::HistoryModel(int limit, QObject *parent)
    : QAbstractListModel(parent), limit_(std::max(limit, 0)) {}

int HistoryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= count() ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole))
        return {};
    return QString::fromStdString(line(index.row()));
}

QStringList HistoryModel::lines() const {
    QStringList lines;
    lines.reserve(count());
    for (const std::string &line : lines_)
        lines.append(QString::fromStdString(line));
    return lines;
}

void HistoryModel::append(const QStringList &lines) {
    // With a limit of 0 this is 0 and nothing is ever stored.
    const int incoming = static_cast<int>(std::min<qsizetype>(lines.size(), limit_));
    if (incoming == 0)
        return;
    // A batch longer than the limit: only its last lines stay.
    const qsizetype firstKept = lines.size() - incoming;
    // With a limit of 100000, 99999 lines held and 3 incoming, 2 are dropped. As incoming is at
    // most the limit, this never exceeds count().
    const int dropped = std::max(0, count() + incoming - limit_);
    if (dropped > 0) {
        beginRemoveRows({}, 0, dropped - 1);
        lines_.erase(lines_.begin(), lines_.begin() + dropped);
        endRemoveRows();
    }
    beginInsertRows({}, count(), count() + incoming - 1);
    for (qsizetype i = firstKept; i < lines.size(); ++i)
        lines_.push_back(lines[i].toStdString());
    endInsertRows();
}

void HistoryModel::clear() {
    if (lines_.empty())
        return;
    beginResetModel();
    lines_ = {};
    endResetModel();
}

} // namespace programmateur
