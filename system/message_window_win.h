#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct HWND__;

namespace programmateur {

// The program's one hidden window on Windows, to which parts of the program add handlers for messages: a
// top-level pop-up that is never shown, so that it hears what the system tells every top-level window
// whatever windows the program shows (the session's end, a request to close, a change of the settings).
// A message runs each of its handlers, in the order they were added, inside the window procedure, so that
// what they do is done before the sender has its answer: the first answer a handler gives, or else the
// system's default, except that WM_CLOSE never destroys the window. A handler must not throw.
//
// Threads: created by the first call of instance(), on the main thread, and kept until the process ends;
// every call comes from that thread, whose event loop delivers the messages. Failures: when the window
// cannot be created, handlers are kept and never run.
class MessageWindow {
public:
    // Takes a message's two parameters (WPARAM and LPARAM); gives the answer to the sender (LRESULT), or
    // nothing to leave the answer to the next handler.
    using Handler = std::function<std::optional<std::intptr_t>(std::uintptr_t wParam, std::intptr_t lParam)>;

    // Keeps a handler added for as long as it lives.
    class Registration {
    public:
        Registration() = default;
        ~Registration();
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;

    private:
        friend class MessageWindow;
        Registration(MessageWindow *window, std::uint64_t id) : window_(window), id_(id) {}

        MessageWindow *window_ = nullptr;
        std::uint64_t id_ = 0;
    };

    static MessageWindow &instance();

    // Adds handler for the message until the registration it gives is destroyed.
    [[nodiscard]] Registration addHandler(unsigned message, Handler handler);

    // The window (HWND), or null when it could not be created.
    HWND__ *handle() const { return window_; }

    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

private:
    friend struct MessageWindowProcedure;

    struct Entry {
        std::uint64_t id;
        unsigned message;
        // Shared with a dispatch under way, so that a handler removed while it runs lives to its end.
        std::shared_ptr<const Handler> handler;
    };

    MessageWindow();
    ~MessageWindow();

    void removeHandler(std::uint64_t id);
    std::optional<std::intptr_t> dispatch(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    HWND__ *window_ = nullptr;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
};

} // namespace programmateur
