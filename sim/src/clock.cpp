// The brick's clock against real time.
#include "sim/clock.h"

#include <algorithm>

namespace vimbo::sim {

// The speed shortens the tick: at 2 a tick lasts half of kTickMs. Zero or less counts as 1.
RealTimeClock::RealTimeClock(double speed)
    : m_start(Clock::now()), m_tickNs(Brick::kTickMs * 1e6 / (speed > 0 ? speed : 1.0)) {}

void RealTimeClock::CatchUp(Brick& brick) const {
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - m_start).count();
    const auto due = static_cast<uint64_t>(elapsed / m_tickNs);
    // A brick already ahead of real time is left to wait.
    if (due > brick.Ticks()) brick.Run(due - brick.Ticks());
}

int RealTimeClock::NextTickMs(const Brick& brick) const {
    // -1 tells that no tick is awaited; the 1 added below makes up for truncation.
    if (!brick.Busy()) return -1;
    const double next = static_cast<double>(brick.Ticks() + 1) * m_tickNs;
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - m_start).count();
    return static_cast<int>(std::max(0.0, (next - elapsed) / 1e6)) + 1;
}

}  // namespace vimbo::sim
