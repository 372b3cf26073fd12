#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace programmateur {

// Tells when the schedule file may have changed: rewritten in place, replaced by a file renamed over it
// (as a save replaces it), created, or removed. It watches the file and the directory that holds it, and
// where the file is a symbolic link also the directory of the file it points to. Events come in bursts (a
// save, an editor's writes, a temporary file beside it): changed() is emitted once, DebounceMs after the
// last one. Changes of other files in the directory come through too, so the receiver compares what it
// reads. On the thread that created it.
class ScheduleWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int DebounceMs = 150;

    explicit ScheduleWatch(const QString &filePath, QObject *parent = nullptr);

signals:
    void changed();

private:
    // Sets the watches that are missing: on the file when it exists, on the directories.
    void watch();
    void onFileEvent();

    QString file_;
    QFileSystemWatcher watcher_;
    QTimer quiet_;
};

} // namespace programmateur
