/*
 * Paints a filled, outlined rectangle and schedules a repaint only when its colour really changes.
 */
#include "ui/tshape.h"

#include <QPainter>

namespace programmateur {

TShape::TShape(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TShape::SetBrushColor(const QColor &color) {
    if (color == brush_)
        return;
    brush_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), brush_);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel outline reaches one pixel past the rectangle's width and height.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace programmateur
