#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace programmateur {

// A pseudo-terminal standing in for the relay board. The slave side is the serial device under test; a
// thread keeps reading the master, as a board would, and keeps every byte that crossed the line.
class PtyLine {
public:
    PtyLine() {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
            path_ = QString::fromLocal8Bit(name);
        reader_ = std::thread([this] { read(); });
    }

    ~PtyLine() {
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
    }

    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    // The byte that fills the line when the board stops reading.
    static constexpr char Filler = 0x55;

    QString path() const { return path_; }

    // Makes a symbolic link to the device in dir and returns its path. Its name is unique while the line
    // exists, since Qt's lock file is named after the last part of the port's name.
    QString linkIn(const QTemporaryDir &dir) const {
        const QString link = dir.filePath("relay-" + QFileInfo(path_).fileName());
        return QFile::link(path_, link) ? link : QString();
    }

    QByteArray received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Waits until at least count bytes have arrived or the time is up; returns what arrived.
    QByteArray waitForBytes(qsizetype count, int timeoutMs = 5000) const {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return received_.size() >= count; });
        return received_;
    }

    // Everything the program has written so far, once all of it has arrived: a marker written behind it
    // through the line's own end comes out last, so its arrival is awaited instead of a fixed time.
    QByteArray sync(int timeoutMs = 5000) {
        static const QByteArray marker = QByteArray::fromHex("EEE1EEE1");
        (void)!::write(slave_, marker.constData(), static_cast<std::size_t>(marker.size()));
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return received_.endsWith(marker); });
        if (received_.endsWith(marker)) {
            received_.chop(marker.size());
            // The reads that brought the marker end where the program's bytes end.
            while (!arrivals_.empty() && arrivals_.back().first > received_.size()) {
                const std::int64_t wallMs = arrivals_.back().second;
                arrivals_.pop_back();
                if (arrivals_.empty() || arrivals_.back().first < received_.size())
                    arrivals_.emplace_back(received_.size(), wallMs);
            }
        }
        return received_;
    }

    // The wall-clock time, in milliseconds since 1970, at which the reader got the byte at index; -1 for a
    // byte not yet arrived.
    std::int64_t arrivalMs(qsizetype index) const {
        std::lock_guard lock(mutex_);
        for (const auto &[end, wallMs] : arrivals_)
            if (index < end)
                return wallMs;
        return -1;
    }

    // Sends bytes from the board to the program.
    void send(const QByteArray &bytes) const {
        (void)!::write(master_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }

    // Sends bytes from the board and returns once the program's side of the line has taken them in, so
    // that an XOFF or XON among them is in force: a byte sent behind them has then arrived there. Nothing
    // may read that side meanwhile (the program's event loop must not run).
    void deliver(const QByteArray &bytes) const {
        int before = 0;
        ::ioctl(slave_, FIONREAD, &before);
        send(bytes + 'P');
        for (int waited = 0; waited < 5000; ++waited) {
            int queued = 0;
            if (::ioctl(slave_, FIONREAD, &queued) == 0 && queued > before)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The board stops reading: the reader pauses, and the line is filled through its own end until it
    // takes nothing more, as a board's unread input would fill it. Returns the filler, which the board
    // gets first once it reads again.
    QByteArray stopReading() {
        idle_ = false;
        paused_ = true;
        while (!idle_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int flags = ::fcntl(slave_, F_GETFL);
        ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
        const QByteArray chunk(1024, Filler);
        qsizetype filled = 0;
        // The line moves bytes to the board's side on its own, and room appears as it does: it is full once
        // the board's side holds all it can, 4095 bytes in a pseudo-terminal, and the line takes no more.
        for (int waited = 0; waited < 5000; ++waited) {
            int unread = 0;
            const bool boardSideFull = ::ioctl(master_, FIONREAD, &unread) == 0 && unread >= 4095;
            for (qsizetype size : {chunk.size(), qsizetype(1)}) {
                ssize_t count = 0;
                while ((count = ::write(slave_, chunk.constData(), static_cast<size_t>(size))) > 0)
                    filled += count;
            }
            if (boardSideFull)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::fcntl(slave_, F_SETFL, flags);
        return QByteArray(filled, Filler);
    }

    // The board reads again, bytesPerRead at a time with intervalMs between reads (a slow line), or as
    // fast as it can.
    void resumeReading(qsizetype bytesPerRead = 4096, int intervalMs = 0) {
        bytesPerRead_ = bytesPerRead;
        intervalMs_ = intervalMs;
        paused_ = false;
    }

    // The line settings of the slave side, as the program left them.
    termios settings() const {
        termios tio{};
        ::tcgetattr(master_, &tio);
        return tio;
    }

    // Unplugs the board: the program's side of the line hangs up.
    void closeMaster() {
        if (master_ < 0)
            return;
        stop_ = true;
        reader_.join();
        ::close(master_);
        master_ = -1;
    }

private:
    void read() {
        while (!stop_) {
            if (paused_) {
                idle_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            pollfd line{master_, POLLIN, 0};
            if (::poll(&line, 1, 10) <= 0 || !(line.revents & POLLIN))
                continue;
            char buffer[4096];
            const ssize_t count =
                ::read(master_, buffer, std::min(sizeof buffer, static_cast<size_t>(bytesPerRead_.load())));
            if (count > 0) {
                const auto now = std::chrono::system_clock::now().time_since_epoch();
                std::lock_guard lock(mutex_);
                received_.append(buffer, count);
                arrivals_.emplace_back(received_.size(),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
                arrived_.notify_all();
            }
            if (intervalMs_ > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_.load()));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> paused_ = false;
    // Set by the reader once it has seen the pause.
    std::atomic<bool> idle_ = false;
    std::atomic<qsizetype> bytesPerRead_ = 4096;
    std::atomic<int> intervalMs_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    QByteArray received_;
    // For each read: the size of received_ after it, and when it came.
    std::vector<std::pair<qsizetype, std::int64_t>> arrivals_;
};

} // namespace programmateur
