// What the Advanced Monitoring dialog shows for one reply of the brick's sensor and motor
// block: texts, indicator colours, arrow choices and the light bar's level.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <cstdint>
#include <span>

// The read request's reply buffer: the reply code, then the block from brick address 0x0134.
constexpr size_t kMonitorReplySize = 20;
using MonitorReply = std::array<uint8_t, kMonitorReplySize>;

inline const QColor kIndicatorIdle(192, 192, 192);
inline const QColor kTouchPressed(0, 0, 255);
inline const QColor kMotorOn(0, 255, 0);
inline const QColor kMotorBrake(255, 0, 0);

struct MotorView {
    QString raw;
    QColor on;
    QColor brake;
    bool forward = false;  // green up arrow
    bool reverse = false;  // green down arrow
    QString power;
};

struct MonitorView {
    std::array<QString, 2> touch;
    std::array<QColor, 2> touchColour;
    QString light;
    int lightLevel = 0;
    QString battery;
    std::array<MotorView, 2> motor;
};

// The display of one motor status byte: bit 7 on, bit 6 brake, bit 3 forward, bits 0-2 power.
MotorView MotorViewOf(uint8_t status);

// The motors as the dialog shows them once monitoring has ended.
MotorView IdleMotorView();

MonitorView MonitorViewOf(const MonitorReply& reply);
