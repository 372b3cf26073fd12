/*
 * Routes a user's click through Guard, when one is set, to the handler that Click() runs directly.
 */
#include "ui/tbutton.h"

namespace programmateur {

TButton::TButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    connect(this, &QPushButton::clicked, this, [this] {
        if (Guard)
            Guard([this] { Click(); });
        else
            Click();
    });
}

void TButton::Click() {
    if (OnClick)
        OnClick();
}

} // namespace programmateur
