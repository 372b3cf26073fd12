#pragma once

#include <QObject>

class QWidget;

namespace programmateur {

// The grid's enter event as the program expects it: it fires when the keyboard focus comes into the
// grid from another control of the same window (a click or Tab), and once for the grid's first focus
// after the window is shown, but not when the focus returns with the window (from another application,
// a dialog or a message box), nor when it moves between the grid and one of its cell editors.
// The first focus comes while the start-up sequence may still be running: it fires once the window
// calls setReady(), which fires it by itself when the grid has had no focus yet (a window that the
// window system has not activated).
class GridFocusEntry : public QObject {
    Q_OBJECT

public:
    explicit GridFocusEntry(QWidget *grid);

    void setReady();

    // While one is alive, focus moves into the grid are no entries: the window hides a focused button.
    class Suppress {
    public:
        explicit Suppress(GridFocusEntry &entry) : entry_(entry) { ++entry_.suppressed_; }
        ~Suppress() { --entry_.suppressed_; }
        Suppress(const Suppress &) = delete;
        Suppress &operator=(const Suppress &) = delete;

    private:
        GridFocusEntry &entry_;
    };

signals:
    void entered();

private:
    void focusChanged(QWidget *old, QWidget *now);
    bool inGrid(const QWidget *widget) const;
    void fire();

    QWidget *grid_;
    bool ready_ = false;
    bool firstFocusSeen_ = false;
    bool firstEntryPending_ = false;
    int suppressed_ = 0;
};

} // namespace programmateur
