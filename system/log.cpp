#include "system/log.h"

#include "system/standard_error.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace programmateur {

namespace {

// 0 until the format is known, then 1 + LogFormat.
std::atomic<int> format{0};

// The prefix of a line of priority in the log's format, "" or "<N>".
struct PriorityPrefix {
    explicit PriorityPrefix(LogPriority priority) noexcept {
        if (logFormat() == LogFormat::Journal) {
            text[0] = '<';
            text[1] = static_cast<char>('0' + static_cast<int>(priority));
            text[2] = '>';
        }
    }
    char text[4] = {};
};

// How many bytes a formatted line takes.
class CountOut final : public LineOut {
public:
    void put(char) noexcept override { ++size; }
    std::size_t size = 0;
};

// The lines waiting for standard error, in a ring of bytes, and the thread that writes them. The lines
// are formatted into the ring under its lock, which the writer holds only to take lines out; the writer
// alone waits for the stream.
class LogQueue {
public:
    static constexpr std::size_t Capacity = std::size_t{64} * 1024;
    // Whole lines are taken up to this many bytes a write: a pipe never mixes a write of up to PIPE_BUF
    // (4096 bytes on Linux) with another's.
    static constexpr std::size_t WriteSize = 4096;
    static constexpr std::chrono::seconds ExitFlush{1};

    // The one queue. It is never destroyed, so that its writer may still be waiting for the stream while
    // the program ends.
    static LogQueue &instance() noexcept {
        alignas(LogQueue) static unsigned char storage[sizeof(LogQueue)];
        static LogQueue *const queue = new (storage) LogQueue;
        return *queue;
    }

    void append(LogPriority priority, QAnyStringView line) noexcept {
        const PriorityPrefix prefix(priority);
        CountOut count;
        formatStandardErrorLine(count, prefix.text, line);
        std::unique_lock lock(mutex_);
        if (!writerRunning_ && !startWriter()) {
            lock.unlock();
            writeStandardErrorLine(prefix.text, line);
            return;
        }
        // The count of dropped lines goes before the next line that fits, where the gap is.
        if ((dropped_ > 0 && !putDroppedCount(count.size)) || Capacity - size_ < count.size) {
            ++dropped_;
            return;
        }
        RingOut out(*this);
        formatStandardErrorLine(out, prefix.text, line);
        lock.unlock();
        queued_.notify_one();
    }

    bool flush(std::chrono::milliseconds timeout) noexcept {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = appended_;
        return wrote_.wait_for(lock, timeout, [&] { return written_ >= target; });
    }

    // Up to ExitFlush, unless the stream has already kept the writer waiting that long: it is not expected
    // to take lines now.
    void flushAtExit() noexcept {
        {
            std::lock_guard lock(mutex_);
            if (writing_ && std::chrono::steady_clock::now() - writingSince_ >= ExitFlush)
                return;
        }
        (void)flush(ExitFlush);
    }

private:
    // Puts bytes at the end of the queue; the caller has made sure they fit.
    class RingOut final : public LineOut {
    public:
        explicit RingOut(LogQueue &queue) noexcept : queue_(queue) {}
        void put(char byte) noexcept override {
            queue_.ring_[(queue_.start_ + queue_.size_) % Capacity] = byte;
            ++queue_.size_;
            ++queue_.appended_;
        }

    private:
        LogQueue &queue_;
    };

    LogQueue() = default;

    // With the lock held. The thread is detached: it may be waiting for the stream when the program ends,
    // and nothing joins it.
    bool startWriter() noexcept {
        try {
            std::thread([this] { writeLines(); }).detach();
        } catch (...) {
            return false;
        }
        writerRunning_ = true;
        std::atexit([] { instance().flushAtExit(); });
        return true;
    }

    // With the lock held: puts the line that says how many lines were dropped, when it fits with room
    // bytes behind it; true when it was put.
    bool putDroppedCount(std::size_t room) noexcept {
        char text[96];
        const int length =
            std::snprintf(text, sizeof text,
                          dropped_ == 1 ? "%llu log line was dropped: standard error did not take it."
                                        : "%llu log lines were dropped: standard error did not take them.",
                          static_cast<unsigned long long>(dropped_));
        const QLatin1StringView notice(text, length);
        const PriorityPrefix prefix(LogPriority::Warning);
        CountOut count;
        formatStandardErrorLine(count, prefix.text, notice);
        if (Capacity - size_ < count.size + room)
            return false;
        RingOut out(*this);
        formatStandardErrorLine(out, prefix.text, notice);
        dropped_ = 0;
        return true;
    }

    // The writer thread: takes whole lines out of the ring into a buffer of its own, and writes them.
    void writeLines() noexcept {
        std::unique_lock lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return size_ > 0; });
            const std::size_t taken = take();
            writing_ = true;
            writingSince_ = std::chrono::steady_clock::now();
            lock.unlock();
            writeStandardError(buffer_, taken);
            lock.lock();
            writing_ = false;
            written_ += taken;
            // The stream takes lines again.
            if (dropped_ > 0)
                (void)putDroppedCount(0);
            wrote_.notify_all();
        }
    }

    // With the lock held: moves the lines at the start of the ring into buffer_, as many whole lines as fit,
    // or the first WriteSize bytes of a longer one.
    std::size_t take() noexcept {
        std::size_t taken = size_ < WriteSize ? size_ : WriteSize;
        if (taken < size_) {
            std::size_t end = taken;
            while (end > 0 && ring_[(start_ + end - 1) % Capacity] != '\n')
                --end;
            if (end > 0)
                taken = end;
        }
        for (std::size_t i = 0; i < taken; ++i)
            buffer_[i] = ring_[(start_ + i) % Capacity];
        start_ = (start_ + taken) % Capacity;
        size_ -= taken;
        return taken;
    }

    std::mutex mutex_;
    // Lines were queued.
    std::condition_variable queued_;
    // The writer wrote.
    std::condition_variable wrote_;
    bool writerRunning_ = false;
    // The writer is waiting for the stream to take its buffer, since writingSince_.
    bool writing_ = false;
    std::chrono::steady_clock::time_point writingSince_;
    // The queued bytes: size_ of them from start_ on, round the ring.
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    // Bytes queued and bytes written since the start.
    std::uint64_t appended_ = 0;
    std::uint64_t written_ = 0;
    // Lines dropped since the last line that said how many.
    std::uint64_t dropped_ = 0;
    char ring_[Capacity];
    // The writer's: what it writes, out of the lock.
    char buffer_[WriteSize];
};

} // namespace

bool standardErrorIsTheJournal() noexcept {
#ifdef _WIN32
    return false;
#else
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat status {};
    return ::fstat(2, &status) == 0 && static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
#endif
}

void setLogFormat(LogFormat value) noexcept {
    format.store(1 + static_cast<int>(value), std::memory_order_relaxed);
}

LogFormat logFormat() noexcept {
    int known = format.load(std::memory_order_relaxed);
    if (known == 0) {
        const LogFormat found = standardErrorIsTheJournal() ? LogFormat::Journal : LogFormat::Plain;
        // Another thread may have found or set it meanwhile: the first value stays.
        format.compare_exchange_strong(known, 1 + static_cast<int>(found), std::memory_order_relaxed);
        known = format.load(std::memory_order_relaxed);
    }
    return static_cast<LogFormat>(known - 1);
}

void sendQtMessagesToTheLog() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            writeLogLine(LogPriority::Info, message);
            break;
        case QtWarningMsg:
            writeLogLine(LogPriority::Warning, message);
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            writeLogLine(LogPriority::Error, message);
            break;
        }
    });
}

void writeLogLine(LogPriority priority, QAnyStringView line) noexcept {
    LogQueue::instance().append(priority, line);
}

bool flushLog(std::chrono::milliseconds timeout) noexcept {
    return LogQueue::instance().flush(timeout);
}

} // namespace programmateur
