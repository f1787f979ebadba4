// The Touch 1 and Touch 2 buttons: push buttons that report the left mouse button going down
// and coming up, for the phantom touch events. They act as ordinary push buttons otherwise.
#pragma once

#include <QPushButton>

#include <functional>

class CTouchButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // Run on the left mouse button's press and release over the button, before the
    // default processing; unset, the button is an ordinary push button.
    std::function<void()> onPress;
    std::function<void()> onRelease;

    // A window that comes up over the button takes the release of a press that was sent:
    // this sends it instead, so that every press sent is followed by its release.
    void EndPress();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A quick second click: the button shows it as a press, but no press event is sent.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_bPressSent = false;  // until its release is sent
};

class CTouch1Button final : public CTouchButton {
    Q_OBJECT

public:
    using CTouchButton::CTouchButton;
};

class CTouch2Button final : public CTouchButton {
    Q_OBJECT

public:
    using CTouchButton::CTouchButton;
};
