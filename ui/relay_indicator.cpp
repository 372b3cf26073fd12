#include "ui/relay_indicator.h"

#include <QImage>
#include <QPainter>

namespace programmateur {

RelayIndicator::RelayIndicator(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void RelayIndicator::setColor(const QColor &color) {
    if (color == brush_)
        return;
    brush_ = color;
    update();
}

void RelayIndicator::setLabel(const QString &label) {
    if (label == label_)
        return;
    label_ = label;
    update();
}

void RelayIndicator::paintEvent(QPaintEvent *) {
    // Drawn in device pixels: a pen of one logical pixel on a fractional scale would straddle pixel
    // edges, leaving a side without outline and the fill showing beyond it.
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (image.width() > 2 && image.height() > 2) {
        QPainter fill(&image);
        fill.fillRect(image.rect().adjusted(1, 1, -1, -1), brush_);
    }
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), image);
    if (!label_.isEmpty()) {
        painter.setPen(Qt::black);
        painter.drawText(rect(), Qt::AlignCenter, label_);
    }
}

} // namespace programmateur
