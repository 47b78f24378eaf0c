/*
 * Paints the icon separately at five sizes and collects the pixmaps in one QIcon. All measures
 * derive from the size, with lower limits on the pen widths so that lines stay visible in small
 * icons.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace kelmora::app {

namespace {

QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double c = size / 2.0;
    const double r = size * 0.32;
    const QColor ring(0, 102, 170);
    p.setPen(QPen(ring, std::max(1.0, size / 16.0)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(c, c), r, r);
    const double box = size * 0.26;
    for (int i = 0; i < 4; ++i) {
        // The boxes sit at 45, 135, 225 and 315 degrees. As y grows downwards, the first, orange
        // one is at the lower right: for size 32 its centre is about (23.2, 23.2).
        const double a = M_PI / 4 + i * M_PI / 2;
        const QPointF at(c + r * std::cos(a), c + r * std::sin(a));
        p.setPen(QPen(Qt::white, std::max(1.0, size / 32.0)));
        p.setBrush(i == 0 ? QColor(230, 120, 0) : ring);
        p.drawRoundedRect(QRectF(at.x() - box / 2, at.y() - box / 2, box, box), box / 5, box / 5);
    }
    return pixmap;
}

}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace kelmora::app
