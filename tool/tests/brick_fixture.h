// The virtual brick behind a pseudo-terminal on a thread of the test, found by the tool
// through VIMBO_PORT, with short reply margins so that a brick switched off fails fast.
#pragma once

#include <cstdlib>
#include <string>
#include <thread>

#include "sim/pty_server.h"

class BrickOnPty {
public:
    BrickOnPty() : m_server(Options()) {
        std::string error;
        if (!m_server.Open(error)) std::abort();
        setenv("VIMBO_PORT", m_server.DevicePath().c_str(), 1);
        setenv("VIMBO_RETRIES", "1", 1);
        setenv("VIMBO_TIMEOUT_MS", "250", 1);
        m_thread = std::thread([this] {
            std::string error;
            m_server.Run(error);
        });
    }
    ~BrickOnPty() {
        m_server.Stop();
        m_thread.join();
    }
    BrickOnPty(const BrickOnPty&) = delete;
    BrickOnPty& operator=(const BrickOnPty&) = delete;

    // Runs f on the brick between two frames.
    template <typename F>
    auto With(F&& f) {
        return m_server.WithBrick(std::forward<F>(f));
    }

private:
    static vimbo::sim::WireOptions Options() {
        vimbo::sim::WireOptions options;
        options.baud = 0;  // no line-speed pacing: the tests wait for nothing but the brick
        return options;
    }

    vimbo::sim::PtyServer m_server;
    std::thread m_thread;
};
