#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace programmateur {

// A filled rectangle with a black outline of one device pixel at any scale: the indicator square. A label,
// when it has one, is written in black at its centre.
class RelayIndicator : public QWidget {
public:
    explicit RelayIndicator(QWidget *parent);

    QColor color() const { return brush_; }
    void setColor(const QColor &color);
    QString label() const { return label_; }
    void setLabel(const QString &label);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor brush_ = Qt::white;
    QString label_;
};

} // namespace programmateur
