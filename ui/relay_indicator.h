#pragma once

#include <QColor>
#include <QWidget>

namespace programmateur {

// A filled rectangle with a black outline of one device pixel at any scale: the indicator square.
class RelayIndicator : public QWidget {
public:
    explicit RelayIndicator(QWidget *parent);

    QColor color() const { return brush_; }
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor brush_ = Qt::white;
};

} // namespace programmateur
