#pragma once

#include "system/unique_fd.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace programmateur {

// Tells when watched files hold a new complete text. A file is watched by its path, whether it exists or
// not: it changes when a file is renamed into its place (as Save replaces it), when it is closed by its
// last writer (an editor, a copy, a new file) and left alone for SettleMs, and when it is removed or
// renamed away. A file still open for writing is not complete: the writes of a slow writer, and the empty
// file it begins with, start nothing. Only events about the files' own names count, so that other files
// of their folders (the state file beside them, a text the user keeps there) start nothing; where a name is
// a symbolic link, the file it points to is followed too, and the link is read again after each change of
// it. The files that change within SettleMs of one another, each of them complete, are told together.
//
// On the thread that creates it (Linux inotify, watched by the event loop). Where a folder cannot be
// watched, changed() never comes for its files: a reload on SIGHUP still works.
class ScheduleWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int SettleMs = 150;

    explicit ScheduleWatch(const QStringList &filePaths, QObject *parent = nullptr);
    explicit ScheduleWatch(const QString &filePath, QObject *parent = nullptr)
        : ScheduleWatch(QStringList{filePath}, parent) {}
    ~ScheduleWatch() override;

signals:
    // The absolute paths of the files that changed, in the order they were given.
    void changed(const QStringList &filePaths);

private:
    // A watched file: its absolute path, and whether a change of it waits for the settle time or for its
    // writer's close.
    struct File {
        QString path;
        bool pending = false;
        bool writing = false;
    };
    // A watch on a folder for the events about one name in it, on behalf of a file: its own name, or the
    // file its name points to.
    struct Watch {
        int descriptor = -1;
        std::string name;
        std::size_t file = 0;
        bool ownName = true;
    };

    // Sets the watches: the folder of each file's name, and the folder of the file it points to.
    void watchAgain();
    void readEvents();
    void settled();

    std::vector<File> files_;
    UniqueFd inotify_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<Watch> watches_;
    QTimer settle_;
};

} // namespace programmateur
