// Left mouse button presses and releases of the touch buttons.
#include "touch_buttons.h"

#include <QMouseEvent>

void CTouchButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onPress) onPress();
    QPushButton::mousePressEvent(event);
}

void CTouchButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onRelease) onRelease();
    QPushButton::mouseReleaseEvent(event);
}

void CTouchButton::mouseDoubleClickEvent(QMouseEvent* event) { QPushButton::mousePressEvent(event); }
