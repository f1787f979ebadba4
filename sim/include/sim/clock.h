// The brick's clock against real time, for a brick that runs on its own: in vimbo-sim and
// behind the communication library's in-process device. A Brick alone only moves when Run
// is called, which is how the tests step it.
#pragma once

#include <chrono>
#include <cstdint>

#include "sim/brick.h"

namespace vimbo::sim {

class RealTimeClock {
public:
    // speed: ticks run this many times as fast as real time. The clock starts now.
    explicit RealTimeClock(double speed = 1.0);

    // Runs the brick's programs up to the tick due now.
    void CatchUp(Brick& brick) const;

    // Milliseconds until the brick's next tick is due, or -1 while nothing runs on it.
    int NextTickMs(const Brick& brick) const;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_start;
    double m_tickNs;  // real time per tick
};

}  // namespace vimbo::sim
