// The brick's end of the link protocol: duplicate detection, replies and NAKs.
#include "sim/transceiver.h"

#include <algorithm>
#include <cstdio>

namespace vimbo::sim {

std::vector<uint8_t> Transceiver::Receive(std::span<const uint8_t> bytes) {
    std::vector<krn::DecodedFrame> frames;
    m_decoder.Feed(bytes, frames);
    return Answer(frames);
}

std::vector<uint8_t> Transceiver::Pause() {
    std::vector<krn::DecodedFrame> frames;
    m_decoder.Abandon(frames);
    return Answer(frames);
}

std::vector<uint8_t> Transceiver::Answer(const std::vector<krn::DecodedFrame>& frames) {
    std::vector<uint8_t> out;
    for (const krn::DecodedFrame& frame : frames) {
        const bool resync = frame.type == static_cast<uint8_t>(krn::FrameType::kResync);
        if (!resync && frame.type != static_cast<uint8_t>(krn::FrameType::kCommand)) continue;
        if (!m_brick.IsOn()) {
            Log("off", frame.sequence, frame.payload, {});
            continue;
        }
        if (!frame.crcOk) {
            Log("bad", frame.sequence, {}, {});
            krn::EncodeFrame(krn::FrameType::kNak, frame.sequence, {}, m_preamble, out);
            continue;
        }
        if (resync) {
            // A new session: a download the last one left unfinished will never be finished.
            m_haveLast = false;
            m_brick.EndDownload();
        }
        const bool repeated = m_haveLast && frame.sequence == m_lastSequence &&
                              std::ranges::equal(frame.payload, m_lastCommand);
        if (!repeated) {
            const auto answer = frame.payload.empty() ? m_answers.end() : m_answers.find(frame.payload[0]);
            m_lastReply = answer != m_answers.end() ? answer->second : m_brick.Execute(frame.payload);
            m_lastCommand = frame.payload;
            m_lastSequence = frame.sequence;
            m_haveLast = true;
        }
        Log(repeated ? "dup" : resync ? "syn" : "cmd", frame.sequence, frame.payload, m_lastReply);
        krn::EncodeFrame(krn::FrameType::kReply, frame.sequence, m_lastReply, m_preamble, out);
        if (!repeated && m_offAfter > 0 && --m_offAfter == 0) m_brick.SwitchOff();
    }
    return out;
}

void Transceiver::Log(const char* kind, uint8_t sequence, std::span<const uint8_t> command,
                      std::span<const uint8_t> reply) {
    if (!m_log) return;
    char head[16];
    std::snprintf(head, sizeof head, "%s %02x", kind, sequence);
    std::string line = head;
    if (!command.empty()) {
        const char* mnemonic = Mnemonic(command[0]);
        line += " ";
        line += mnemonic != nullptr ? mnemonic : "?";
        line += ":";
        // The unlock commands carry the brick's keys, which are never logged.
        const bool key = command[0] == 0xA5 || command[0] == 0x15;
        AppendHex(line, key ? command.first(1) : command);
        if (key) line += " (key not logged)";
        line += " ->";
        AppendHex(line, reply);
    }
    m_log(line);
}

}  // namespace vimbo::sim
