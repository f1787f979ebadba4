// Draws the application icon at the sizes a desktop asks for.
#include "icon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap Brick(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 32.0;
    // Body with a darker outline, two studs on top, and the dark infrared window at the front.
    p.setPen(QPen(QColor(120, 90, 0), 1.5 * u));
    p.setBrush(QColor(250, 200, 20));
    p.drawRoundedRect(QRectF(3 * u, 9 * u, 26 * u, 18 * u), 3 * u, 3 * u);
    p.drawRoundedRect(QRectF(7 * u, 4 * u, 7 * u, 6 * u), 1.5 * u, 1.5 * u);
    p.drawRoundedRect(QRectF(18 * u, 4 * u, 7 * u, 6 * u), 1.5 * u, 1.5 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 50));
    p.drawRoundedRect(QRectF(8 * u, 14 * u, 16 * u, 8 * u), 2 * u, 2 * u);
    p.setBrush(QColor(220, 40, 40));
    p.drawEllipse(QPointF(12 * u, 18 * u), 2 * u, 2 * u);
    p.drawEllipse(QPointF(20 * u, 18 * u), 2 * u, 2 * u);
    return pixmap;
}

}  // namespace

QIcon ToolIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(Brick(size));
    return icon;
}
