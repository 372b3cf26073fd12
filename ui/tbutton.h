#pragma once

#include <QPushButton>

#include <functional>

namespace programmateur {

// A push button whose click handler can also be run by the program through Click(), visible or not,
// as the start-up sequence, Save and the grid run Stop through the Stop button.
class TButton : public QPushButton {
public:
    TButton(const QString &text, QWidget *parent);

    // Runs the handler directly: a failure goes to whoever called Click().
    void Click();

    std::function<void()> OnClick;
    // Runs a handler of a user's click; set by the window to its failure guard.
    std::function<void(const std::function<void()> &)> Guard;
};

} // namespace programmateur
