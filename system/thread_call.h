#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace programmateur {

// True when an object of thread must be reached through callOnThreadOf from the calling thread: thread is
// another one, and running.
inline bool elsewhereThan(const QThread *thread) {
    return thread != QThread::currentThread() && thread->isRunning();
}

// Runs call on the thread that context lives on and returns its result; an exception it throws reaches
// the caller. On context's own thread, or while that thread is not running, call runs at once. Otherwise
// the caller waits until context's thread has run it: that thread must never wait for the caller.
template <typename Call> std::invoke_result_t<Call &> callOnThreadOf(const QObject &context, Call &&call) {
    using Result = std::invoke_result_t<Call &>;
    if (!elsewhereThan(context.thread()))
        return call();
    // Only the object's thread is used: nothing of it is changed here.
    QObject *target = const_cast<QObject *>(&context);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            target,
            [&] {
                try {
                    call();
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            target,
            [&] {
                try {
                    result.emplace(call());
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace programmateur
