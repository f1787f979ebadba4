// The virtual brick behind a pseudo-terminal on a thread of the test, found by the tool
// through VIMBO_PORT, with short reply margins so that a brick switched off fails fast.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QtGlobal>

#include "sim/pty_server.h"

class BrickOnPty {
public:
    // offAfter: the brick switches itself off after answering that many commands.
    explicit BrickOnPty(int64_t offAfter = -1) : m_server(Options(offAfter)) {
        std::string error;
        if (!m_server.Open(error)) std::abort();
        m_server.SetLog([this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        });
        // Through Qt's lock, as in every tool test: QtTest's watchdog thread reads the
        // environment while a test runs, and a plain setenv may move it under that read.
        qputenv("VIMBO_PORT", m_server.DevicePath().c_str());
        qputenv("VIMBO_RETRIES", "1");
        qputenv("VIMBO_TIMEOUT_MS", "250");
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

    // The bytes of the last command with opcode that the brick heard, as its log shows them
    // ("cmd 07 event: 03 00 00 01 -> fc"); empty when it heard none.
    std::vector<uint8_t> Heard(uint8_t opcode) {
        std::lock_guard lock(m_logMutex);
        for (auto line = m_log.rbegin(); line != m_log.rend(); ++line) {
            const size_t colon = line->find(": ");
            if (line->rfind("cmd ", 0) != 0 || colon == std::string::npos) continue;
            std::vector<uint8_t> bytes;
            std::istringstream hex(line->substr(colon + 2, line->find(" ->") - colon - 2));
            for (unsigned byte = 0; hex >> std::hex >> byte;) bytes.push_back(static_cast<uint8_t>(byte));
            if (!bytes.empty() && bytes[0] == opcode) return bytes;
        }
        return {};
    }

private:
    static vimbo::sim::WireOptions Options(int64_t offAfter) {
        vimbo::sim::WireOptions options;
        options.offAfter = offAfter;
        options.baud = 0;  // no line-speed pacing: the tests wait for nothing but the brick
        return options;
    }

    vimbo::sim::PtyServer m_server;
    std::thread m_thread;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};
