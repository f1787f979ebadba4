// The virtual brick behind a virtual IR tower on a pseudo-terminal: the tower echoes every
// byte the host sends, both directions run at the line speed, and the air between tower and
// brick may lose or change bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/brick.h"
#include "sim/clock.h"
#include "sim/line_faults.h"
#include "sim/transceiver.h"

namespace vimbo::sim {

struct WireOptions {
    int32_t baud = 2400;        // 0: no pacing
    bool echo = true;           // false for the radio variant
    size_t preamble = 2;        // preamble bytes in front of every reply frame
    double drop = 0.0;          // probability that a byte between tower and brick is lost
    double corrupt = 0.0;       // probability that such a byte is changed
    uint32_t seed = 1;
    int64_t offAfter = -1;      // switch the brick off after answering this many commands
    std::map<uint8_t, std::vector<uint8_t>> answers;  // opcode: the reply of a misbehaving brick
    double speed = 1.0;         // the brick's clock runs this many times as fast as real time
    std::vector<Loss> losses;   // bytes of named frames and cells that never reach the brick
    std::vector<Outage> outages;  // times without a line of sight
};

class PtyServer {
public:
    explicit PtyServer(const WireOptions& options);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal; false with a message in error when that fails.
    bool Open(std::string& error);

    // Path of the terminal the host opens (valid after Open).
    const std::string& DevicePath() const { return m_path; }

    // Serves the host until Stop; returns false with a message when the terminal fails.
    bool Run(std::string& error);

    // Ends Run from any thread, and from a signal handler.
    void Stop() { Notify('q'); }

    // Wakes Run with a control byte; Run hands every byte other than 'q' to the handler.
    // Safe in a signal handler.
    void Notify(char control);
    void SetControlHandler(std::function<void(char)> handler) { m_control = std::move(handler); }

    // One line per frame heard (Transceiver's log).
    void SetLog(Transceiver::LogSink sink);

    // Runs f on the brick while no frame is being served, with its clock brought up to now.
    template <typename F>
    auto WithBrick(F&& f) {
        std::lock_guard lock(m_mutex);
        m_clock.CatchUp(m_brick);
        return f(m_brick);
    }

private:
    void Serve(const uint8_t* bytes, size_t count);
    void Transmit(const std::vector<uint8_t>& bytes, bool faults);
    void WaitForLine();
    void WriteToHost(const uint8_t* bytes, size_t count);
    bool Fault(uint8_t& byte);
    // No line of sight just now.
    bool Dark() const;

    WireOptions m_options;
    int m_master = -1;
    int m_slave = -1;  // held open so that the host's close never hangs the line up
    int m_wake[2] = {-1, -1};
    std::string m_path;
    std::mutex m_mutex;
    Brick m_brick;
    Transceiver m_transceiver;
    std::function<void(char)> m_control;
    std::mt19937 m_random;
    int64_t m_byteNs = 0;
    int64_t m_lineFreeNs = 0;  // when the line has finished the last byte
    int64_t m_lastHeardNs = 0;  // when the last byte from the host arrived
    int64_t m_firstHeardNs = -1;  // when the host's first byte arrived: outages count from it
    LossPlan m_losses;
    RealTimeClock m_clock;     // the brick's, used with m_mutex held
};

}  // namespace vimbo::sim
