// The display rules of the Advanced Monitoring dialog.
#include "monitor_view.h"

namespace {

// Turns a raw reply into texts, colours and arrow choices without touching a widget. MonitorViewOf
// picks values out of the reply at fixed indexes and leaves each motor's status byte to
// MotorViewOf.
constexpr uint8_t kOnBit = 0x80;
constexpr uint8_t kBrakeBit = 0x40;
constexpr uint8_t kForwardBit = 0x08;
constexpr uint8_t kPowerBits = 0x07;

// Touch sensors read 100 or less while pressed.
constexpr int kTouchPressedMax = 100;

// Indexes into the reply buffer.
constexpr size_t kTouch1 = 1;
constexpr size_t kTouch2 = 3;
constexpr size_t kLight = 5;
constexpr size_t kBattery = 7;
constexpr size_t kMotorA = 17;
constexpr size_t kMotorB = 18;

// Low byte first: 0xF4, 0x01 gives 244 + 256 = 500.
int Word(const MonitorReply& reply, size_t at) { return reply[at] + 256 * reply[at + 1]; }

}  // namespace

// A direction is shown only for a motor that is on. 0x8D gives raw 141, on, forward, power 5; 0x0D
// keeps power 5 but shows no direction.
MotorView MotorViewOf(uint8_t status) {
    const bool on = (status & kOnBit) != 0;
    return MotorView{
        .raw = QString::number(status),
        .on = on ? kMotorOn : kIndicatorIdle,
        .brake = (status & kBrakeBit) != 0 ? kMotorBrake : kIndicatorIdle,
        .forward = on && (status & kForwardBit) != 0,
        .reverse = on && (status & kForwardBit) == 0,
        .power = QString::number(status & kPowerBits),
    };
}

MotorView IdleMotorView() {
    return MotorView{.raw = "0000", .on = kIndicatorIdle, .brake = kIndicatorIdle, .power = "0"};
}

MonitorView MonitorViewOf(const MonitorReply& reply) {
    MonitorView view;
    for (size_t i = 0; i < 2; ++i) {
        const int touch = Word(reply, i == 0 ? kTouch1 : kTouch2);
        view.touch[i] = QString::number(touch);
        // Exactly 100 still counts as pressed.
        view.touchColour[i] = touch > kTouchPressedMax ? kIndicatorIdle : kTouchPressed;
    }
    const int light = Word(reply, kLight);
    view.light = QString::number(light);
    view.lightLevel = light / 100;
    // A byte of 84 gives (84 + 6) * 0.1, shown as 9.00.
    view.battery = QString::asprintf("%1.2f", (reply[kBattery] + 6) * 0.1);
    view.motor = {MotorViewOf(reply[kMotorA]), MotorViewOf(reply[kMotorB])};
    return view;
}
