#include "app/schedule_watch.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/inotify.h>
#include <unistd.h>

namespace programmateur {

namespace {

// The events that may end a change of a file: a complete file renamed into place, the last writer gone,
// the file gone. A write while the file settles waits for its writer's close.
constexpr std::uint32_t Complete = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t Writing = IN_MODIFY;
constexpr std::uint32_t Watched = Complete | Writing | IN_CREATE;
// The events after which a name may point elsewhere.
constexpr std::uint32_t Replaced = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

// The folder and the last part of a path, as bytes.
std::pair<std::string, std::string> folderAndName(const QString &path) {
    const QFileInfo info(path);
    return {QFile::encodeName(info.absolutePath()).toStdString(),
            QFile::encodeName(info.fileName()).toStdString()};
}

} // namespace

ScheduleWatch::ScheduleWatch(const QStringList &filePaths, QObject *parent)
    : QObject(parent), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const QString &path : filePaths)
        files_.push_back({QFileInfo(path).absoluteFilePath()});
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, &ScheduleWatch::settled);
    if (!inotify_.valid())
        return;
    notifier_ = std::make_unique<QSocketNotifier>(inotify_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ScheduleWatch::readEvents);
    watchAgain();
}

ScheduleWatch::~ScheduleWatch() {
    notifier_.reset();
}

void ScheduleWatch::watchAgain() {
    struct Wanted {
        std::pair<std::string, std::string> place;
        std::size_t file;
        bool ownName;
    };
    std::vector<Wanted> wanted;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        wanted.push_back({folderAndName(files_[i].path), i, true});
        const QFileInfo file(files_[i].path);
        if (file.isSymLink()) {
            const QString target = file.symLinkTarget();
            if (!target.isEmpty())
                wanted.push_back({folderAndName(target), i, false});
        }
    }
    // A folder watched already keeps its descriptor: its events still queued are not lost.
    std::vector<Watch> watches;
    for (const Wanted &want : wanted) {
        const int descriptor =
            ::inotify_add_watch(inotify_.get(), want.place.first.c_str(), Watched | IN_ONLYDIR);
        if (descriptor >= 0)
            watches.push_back({descriptor, want.place.second, want.file, want.ownName});
    }
    for (const Watch &old : watches_) {
        const bool kept = std::any_of(watches.begin(), watches.end(),
                                      [&](const Watch &watch) { return watch.descriptor == old.descriptor; });
        if (!kept)
            ::inotify_rm_watch(inotify_.get(), old.descriptor);
    }
    watches_ = std::move(watches);
}

void ScheduleWatch::readEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool linkChanged = false;
    for (;;) {
        const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            for (const Watch &watch : watches_) {
                if (watch.descriptor != event->wd || watch.name != name)
                    continue;
                File &file = files_[watch.file];
                if (event->mask & Complete) {
                    file.pending = true;
                    file.writing = false;
                    settle_.start();
                } else if (event->mask & Writing) {
                    // Written again while settling: the change ends with this writer's close.
                    file.writing = true;
                }
                // A name given may be a link: whatever replaces it may point elsewhere.
                if (watch.ownName && (event->mask & Replaced))
                    linkChanged = true;
            }
        }
    }
    if (linkChanged)
        watchAgain();
}

void ScheduleWatch::settled() {
    QStringList paths;
    for (File &file : files_) {
        if (!file.pending || file.writing)
            continue;
        file.pending = false;
        paths << file.path;
    }
    if (!paths.isEmpty())
        emit changed(paths);
}

} // namespace programmateur
