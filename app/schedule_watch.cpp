#include "app/schedule_watch.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>

#include <sys/inotify.h>
#include <unistd.h>

namespace programmateur {

namespace {

// The events that may end a change of the file: a complete file renamed into place, the last writer
// gone, the file gone. A write while the file settles waits for its writer's close.
constexpr std::uint32_t Complete = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t Writing = IN_MODIFY;
constexpr std::uint32_t Watched = Complete | Writing | IN_CREATE;

// The folder and the last part of a path, as bytes.
std::pair<std::string, std::string> folderAndName(const QString &path) {
    const QFileInfo info(path);
    return {QFile::encodeName(info.absolutePath()).toStdString(),
            QFile::encodeName(info.fileName()).toStdString()};
}

} // namespace

ScheduleWatch::ScheduleWatch(const QString &filePath, QObject *parent)
    : QObject(parent), path_(QFileInfo(filePath).absoluteFilePath()),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, &ScheduleWatch::changed);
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
    std::vector<std::pair<std::string, std::string>> wanted{folderAndName(path_)};
    const QFileInfo file(path_);
    if (file.isSymLink()) {
        const QString target = file.symLinkTarget();
        if (!target.isEmpty())
            wanted.push_back(folderAndName(target));
    }
    for (const Watch &watch : watches_)
        ::inotify_rm_watch(inotify_.get(), watch.descriptor);
    watches_.clear();
    for (const auto &[folder, name] : wanted) {
        const int descriptor = ::inotify_add_watch(inotify_.get(), folder.c_str(), Watched | IN_ONLYDIR);
        if (descriptor >= 0)
            watches_.push_back({descriptor, name});
    }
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
            for (std::size_t i = 0; i < watches_.size(); ++i) {
                if (watches_[i].descriptor != event->wd || watches_[i].name != name)
                    continue;
                if (event->mask & Complete)
                    settle_.start();
                else if (event->mask & Writing)
                    // Written again while settling: the change ends with this writer's close.
                    settle_.stop();
                // The name given first may be a link: whatever replaces it may point elsewhere.
                if (i == 0 && (event->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)))
                    linkChanged = true;
            }
        }
    }
    if (linkChanged)
        watchAgain();
}

} // namespace programmateur
