// The brick's end of the link: decodes the frames that reach it, answers each command once,
// resends the remembered reply for a repeated command, and refuses broken frames with a NAK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "frame.h"
#include "sim/brick.h"

namespace vimbo::sim {

class Transceiver {
public:
    using LogSink = std::function<void(const std::string&)>;

    // preambleCount: preamble bytes in front of every frame the brick sends.
    Transceiver(Brick& brick, size_t preambleCount) : m_brick(brick), m_preamble(preambleCount) {}

    // One log line per frame heard: "cmd 05 ping: 10 -> ef", "dup ...", "syn ...", "off ...",
    // "bad 05" (see docs/protocol.md).
    void SetLog(LogSink sink) { m_log = std::move(sink); }

    // Switch the brick off once it has answered this many more commands (negative: never).
    void SetOffAfter(int64_t commands) { m_offAfter = commands; }

    // A misbehaving brick: commands with this opcode are answered with reply and not run.
    void SetAnswer(uint8_t opcode, std::vector<uint8_t> reply) { m_answers[opcode] = std::move(reply); }

    // Bytes that reached the brick; returns the bytes it sends back.
    std::vector<uint8_t> Receive(std::span<const uint8_t> bytes);

    // The line went quiet: the frame being received will not be completed.
    std::vector<uint8_t> Pause();

    bool InFrame() const { return m_decoder.InFrame(); }

private:
    std::vector<uint8_t> Answer(const std::vector<krn::DecodedFrame>& frames);
    void Log(const char* kind, uint8_t sequence, std::span<const uint8_t> command,
             std::span<const uint8_t> reply);

    Brick& m_brick;
    size_t m_preamble;
    krn::FrameDecoder m_decoder;
    LogSink m_log;
    int64_t m_offAfter = -1;
    bool m_haveLast = false;
    uint8_t m_lastSequence = 0;
    std::vector<uint8_t> m_lastCommand;
    std::vector<uint8_t> m_lastReply;
    std::map<uint8_t, std::vector<uint8_t>> m_answers;
};

}  // namespace vimbo::sim
