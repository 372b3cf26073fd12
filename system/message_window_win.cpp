/*
 * Routes window messages from a static window procedure to handlers found by id. The constructor
 * stores the object's address in the window's user data; the procedure reads it back and calls
 * dispatch, and a message left without an answer falls through to the default handling. A
 * Registration holds just the object's pointer and an id, so entries_ may grow or shrink while a
 * message is being dispatched. No lock guards entries_: adding, removing and dispatching must
 * share the window's thread.
 */
#include "system/message_window_win.h"

#include <QtGlobal>

#include <algorithm>
#include <type_traits>
#include <utility>

#include <windows.h>

namespace programmateur {

static_assert(std::is_same_v<WPARAM, std::uintptr_t> && std::is_same_v<LPARAM, std::intptr_t> &&
              std::is_same_v<LRESULT, std::intptr_t>);

namespace {

constexpr const wchar_t *WindowClass = L"ProgrammateurMessageWindow";

// True on the thread whose event loop delivers the window's messages, or when there is no window.
bool onWindowThread(HWND window) {
    return !window || GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

} // namespace

struct MessageWindowProcedure {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Null for messages sent while CreateWindowExW runs, before the constructor stores the
        // pointer, and again once the destructor has cleared it.
        if (auto *self = reinterpret_cast<MessageWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            if (const std::optional<std::intptr_t> answer = self->dispatch(message, wParam, lParam))
                return *answer;
        }
        // Shared by every part of the program, the window stays until the process ends.
        if (message == WM_CLOSE)
            return 0;
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

MessageWindow &MessageWindow::instance() {
    static MessageWindow window;
    return window;
}

MessageWindow::MessageWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = MessageWindowProcedure::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    RegisterClassExW(&windowClass);
    // The null parent makes the window top-level; a message-only window would get no broadcasts.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"Programmateur", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, instance, nullptr);
    if (window_)
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow() {
    // At the process's end; a window of another thread ends with that thread.
    if (window_ && onWindowThread(window_)) {
        // Cleared first, because DestroyWindow sends further messages through the procedure, which
        // must not reach an object being destroyed.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

MessageWindow::Registration MessageWindow::addHandler(unsigned message, Handler handler) {
    Q_ASSERT(onWindowThread(window_));
    // Ids count up and are not reused, so one copied by dispatch cannot come to name a later
    // handler.
    const std::uint64_t id = nextId_++;
    entries_.push_back({id, message, std::make_shared<const Handler>(std::move(handler))});
    return Registration(this, id);
}

void MessageWindow::removeHandler(std::uint64_t id) {
    Q_ASSERT(onWindowThread(window_));
    std::erase_if(entries_, [id](const Entry &entry) { return entry.id == id; });
}

std::optional<std::intptr_t> MessageWindow::dispatch(unsigned message, std::uintptr_t wParam,
                                                     std::intptr_t lParam) {
    // The handlers of the message as it arrives: a handler may add or remove others while it runs.
    std::vector<std::uint64_t> ids;
    for (const Entry &entry : entries_) {
        if (entry.message == message)
            ids.push_back(entry.id);
    }
    std::optional<std::intptr_t> answer;
    for (const std::uint64_t id : ids) {
        // Looked up afresh for each id, since the previous handler may have changed entries_ and
        // invalidated its iterators; a handler removed meanwhile is skipped.
        const auto entry =
            std::find_if(entries_.begin(), entries_.end(), [id](const Entry &each) { return each.id == id; });
        if (entry == entries_.end())
            continue;
        const std::shared_ptr<const Handler> handler = entry->handler;
        const std::optional<std::intptr_t> result = (*handler)(wParam, lParam);
        // Later handlers still run once there is an answer. Zero counts as one: results of
        // nothing, 0 and 1 give 0.
        if (!answer)
            answer = result;
    }
    return answer;
}

MessageWindow::Registration::~Registration() {
    if (window_)
        window_->removeHandler(id_);
}

// The source's null window_ keeps its destructor from removing the handler that moved here.
MessageWindow::Registration::Registration(Registration &&other) noexcept
    : window_(std::exchange(other.window_, nullptr)), id_(other.id_) {}

MessageWindow::Registration &MessageWindow::Registration::operator=(Registration &&other) noexcept {
    // Without this check, a self-move would remove the handler it should keep.
    if (this != &other) {
        if (window_)
            window_->removeHandler(id_);
        window_ = std::exchange(other.window_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

} // namespace programmateur
