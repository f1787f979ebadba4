// The brick's end of the link: decodes the frames and cells that reach it, answers each
// command once, resends the remembered reply for a repeated command, and answers every burst
// it heard but could not use with a NAK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cells.h"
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

    // The line went quiet: the frame being received will not be completed, and a burst of
    // cells is over. Returns the answer to what was heard since the last answer.
    std::vector<uint8_t> Pause();

    // Byte times of quiet after which Pause is due; nothing while nothing waits for it.
    std::optional<int> PauseAfter() const;
    bool InFrame() const { return PauseAfter().has_value(); }

    // A frame broken inside is waited for this long; a burst of cells is over sooner.
    static constexpr int kFramePauseBytes = 16;
    static constexpr int kBurstPauseBytes = 3;

private:
    std::vector<uint8_t> Answer(const std::vector<krn::DecodedFrame>& frames);
    std::vector<uint8_t> AnswerCells();
    // Carries out a sound command (or recognises its repeat); the reply to send. A resync
    // starts the session it names.
    const std::vector<uint8_t>& Run(bool resync, uint32_t session, uint8_t sequence, std::span<const uint8_t> command);
    // Cells heard before the brick was last switched off or on are forgotten.
    void ForgetAtPowerChange();
    void Log(const char* kind, uint8_t sequence, std::span<const uint8_t> command,
             std::span<const uint8_t> reply);

    Brick& m_brick;
    size_t m_preamble;
    krn::FrameDecoder m_decoder;
    krn::CellDecoder m_cellDecoder{krn::kToBrickSync};
    krn::CellAssembler m_cells;  // of one command: the one its head names
    uint32_t m_session = 0;      // chosen by the host's last resync
    uint64_t m_powerChanges = 0;  // the brick's, when the cells were last looked at
    bool m_heard = false;     // bytes arrived since the last answer
    bool m_answered = false;  // and some of them were answered already
    bool m_heardCells = false;
    LogSink m_log;
    int64_t m_offAfter = -1;
    bool m_haveLast = false;
    uint8_t m_lastSequence = 0;
    std::vector<uint8_t> m_lastCommand;
    std::vector<uint8_t> m_lastReply;
    std::map<uint8_t, std::vector<uint8_t>> m_answers;
};

}  // namespace vimbo::sim
