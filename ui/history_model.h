#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include <deque>
#include <string>

namespace programmateur {

// The history of the switchings that the window shows, as a list model: the times that matched and the
// changes of mode, in the order they came, the newest last. It keeps the last Limit lines; the oldest go
// first. Lines come in batches, as the scheduler hands them on, each batch one insertion for the view.
// On the thread of the window.
class HistoryModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int Limit = 100'000;

    explicit HistoryModel(int limit = Limit, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    int count() const { return static_cast<int>(lines_.size()); }
    const std::string &line(int i) const { return lines_[static_cast<std::size_t>(i)]; }
    QStringList lines() const;

    // Appends the lines in order, dropping the oldest beyond the limit.
    void append(const QStringList &lines);
    // The history reset: empties it.
    void clear();

private:
    const int limit_;
    std::deque<std::string> lines_;
};

} // namespace programmateur
