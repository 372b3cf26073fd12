#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace programmateur {

// A pseudo-terminal standing in for the relay board. The slave side is the serial device under test; a
// thread keeps reading the master, as a board would, and keeps every byte that crossed the line.
class TPtyLine {
public:
    TPtyLine() {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
            path_ = QString::fromLocal8Bit(name);
        reader_ = std::thread([this] { Read(); });
    }

    ~TPtyLine() {
        CloseMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }

    TPtyLine(const TPtyLine &) = delete;
    TPtyLine &operator=(const TPtyLine &) = delete;

    QString Path() const { return path_; }

    // Makes a symbolic link to the device in dir and returns its path. Its name is unique while the line
    // exists, since Qt's lock file is named after the last part of the port's name.
    QString LinkIn(const QTemporaryDir &dir) const {
        const QString link = dir.filePath("relay-" + QFileInfo(path_).fileName());
        return QFile::link(path_, link) ? link : QString();
    }

    QByteArray Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Waits until at least count bytes have arrived or the time is up; returns what arrived.
    QByteArray WaitForBytes(qsizetype count, int timeoutMs = 5000) const {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return received_.size() >= count; });
        return received_;
    }

    // Everything the program has written so far, once all of it has arrived: a marker written behind it
    // through the line's own end comes out last, so its arrival is awaited instead of a fixed time.
    QByteArray Sync(int timeoutMs = 5000) {
        static const QByteArray marker = QByteArray::fromHex("EEE1EEE1");
        (void)!::write(slave_, marker.constData(), static_cast<std::size_t>(marker.size()));
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return received_.endsWith(marker); });
        if (received_.endsWith(marker))
            received_.chop(marker.size());
        return received_;
    }

    // Sends bytes from the board to the program.
    void Send(const QByteArray &bytes) const {
        (void)!::write(master_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }

    // The line settings of the slave side, as the program left them.
    termios Settings() const {
        termios tio{};
        ::tcgetattr(master_, &tio);
        return tio;
    }

    // Unplugs the board: the program's side of the line hangs up.
    void CloseMaster() {
        if (master_ < 0)
            return;
        stop_ = true;
        reader_.join();
        ::close(master_);
        master_ = -1;
    }

private:
    void Read() {
        while (!stop_) {
            pollfd line{master_, POLLIN, 0};
            if (::poll(&line, 1, 10) <= 0 || !(line.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t count = ::read(master_, buffer, sizeof buffer);
            if (count > 0) {
                std::lock_guard lock(mutex_);
                received_.append(buffer, count);
                arrived_.notify_all();
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::atomic<bool> stop_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    QByteArray received_;
};

} // namespace programmateur
