// Left mouse button presses and releases of the touch buttons.
#include "touch_buttons.h"

#include <QMouseEvent>

void CTouchButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onPress) {
        onPress();
        m_bPressSent = true;
    }
    QPushButton::mousePressEvent(event);
}

void CTouchButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onRelease) {
        m_bPressSent = false;
        onRelease();
    }
    QPushButton::mouseReleaseEvent(event);
}

// Does nothing unless a press is pending, so the dialog can call it on both buttons whenever a box
// blocks its window.
void CTouchButton::EndPress() {
    if (!m_bPressSent) return;
    m_bPressSent = false;
    // The button will not get the mouse release that would normally pop it up.
    setDown(false);
    if (onRelease) onRelease();
}

void CTouchButton::mouseDoubleClickEvent(QMouseEvent* event) { QPushButton::mousePressEvent(event); }
