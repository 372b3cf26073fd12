#include "app/schedule_watch.h"

#include <QFileInfo>

namespace programmateur {

ScheduleWatch::ScheduleWatch(const QString &filePath, QObject *parent)
    : QObject(parent), file_(QFileInfo(filePath).absoluteFilePath()) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(DebounceMs);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        watch();
        emit changed();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &ScheduleWatch::onFileEvent);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &ScheduleWatch::onFileEvent);
    watch();
}

void ScheduleWatch::onFileEvent() {
    // A watch follows the file it was set on, which a file renamed over it replaces, perhaps while another
    // process still holds the old one open: it is set again on the file the name now gives, so that a
    // write to that file soon after is not missed.
    watcher_.removePath(file_);
    watch();
    quiet_.start();
}

void ScheduleWatch::watch() {
    const QFileInfo file(file_);
    QStringList paths{file.absolutePath()};
    if (file.exists())
        paths << file_;
    if (file.isSymLink()) {
        const QString target = file.canonicalFilePath();
        if (!target.isEmpty())
            paths << QFileInfo(target).absolutePath();
    }
    const QStringList watched = watcher_.files() + watcher_.directories();
    for (const QString &path : paths)
        if (!watched.contains(path))
            watcher_.addPath(path);
}

} // namespace programmateur
