#pragma once

#include "system/unique_fd.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace programmateur {

// Tells when the schedule file holds a new complete text: a file renamed into its place (as Save
// replaces it), or the file closed by its last writer (an editor, a copy) and left alone for SettleMs; also
// when it is removed or renamed away. A file still open for writing is not complete: the writes of a slow
// writer, and the empty file it begins with, start nothing. Only events about the file's own name count,
// so that other files of its folder (the state file beside it, a text the user keeps there) start
// nothing; where the name is a symbolic link, the file it points to is followed too, and the link is
// read again after each change of it.
//
// On the thread that creates it (Linux inotify, watched by the event loop). Where the folder cannot be
// watched, changed() never comes: a reload on SIGHUP still works.
class ScheduleWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int SettleMs = 150;

    explicit ScheduleWatch(const QString &filePath, QObject *parent = nullptr);
    ~ScheduleWatch() override;

signals:
    void changed();

private:
    // A watch on a folder for the events about one name in it.
    struct Watch {
        int descriptor = -1;
        std::string name;
    };

    // Sets the watches: the folder of the file's name, and the folder of the file it points to.
    void watchAgain();
    void readEvents();

    QString path_;
    UniqueFd inotify_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Watch> watches_;
    QTimer settle_;
};

} // namespace programmateur
