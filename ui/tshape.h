#pragma once

#include <QColor>
#include <QWidget>

namespace programmateur {

// A filled rectangle with a black outline of one device pixel at any scale: the indicator square.
class TShape : public QWidget {
public:
    explicit TShape(QWidget *parent);

    QColor BrushColor() const { return brush_; }
    void SetBrushColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor brush_ = Qt::white;
};

} // namespace programmateur
