// The brick's end of the link protocol: duplicate detection, replies and NAKs, in frames or
// in cells as the host chose.
#include "sim/transceiver.h"

#include <algorithm>
#include <cstdio>

namespace vimbo::sim {

void Transceiver::ForgetAtPowerChange() {
    if (m_brick.PowerChanges() == m_powerChanges) return;
    m_powerChanges = m_brick.PowerChanges();
    m_cells.Clear();
}

std::vector<uint8_t> Transceiver::Receive(std::span<const uint8_t> bytes) {
    ForgetAtPowerChange();
    m_heard = m_heard || !bytes.empty();
    std::vector<krn::DecodedFrame> frames;
    m_decoder.Feed(bytes, frames);
    std::vector<krn::Cell> cells;
    m_cellDecoder.Feed(bytes, cells);
    for (const krn::Cell& cell : cells) {
        if (cell.index == krn::kNakIndex) continue;
        // The cells gathered so far belong to the command their head names; a head of another
        // command means that one will not be completed.
        const std::optional<krn::CellHead> head = m_cells.Head();
        if (cell.index == krn::kHeadIndex && head && krn::ReadHead(cell.data) != *head) m_cells.Clear();
        m_cells.Add(cell);
        m_heardCells = true;
    }
    return Answer(frames);
}

std::vector<uint8_t> Transceiver::Pause() {
    ForgetAtPowerChange();
    std::vector<krn::DecodedFrame> frames;
    while (m_decoder.InFrame()) m_decoder.Abandon(frames);
    m_cellDecoder.Reset();
    std::vector<uint8_t> out = Answer(frames);
    if (m_heardCells) {
        const std::vector<uint8_t> cells = AnswerCells();
        out.insert(out.end(), cells.begin(), cells.end());
    } else if (m_heard && !m_answered && m_brick.IsOn()) {
        // Bytes without a frame in them (its start or header lost): a NAK all the same, so
        // that the host sends again at once instead of waiting out its attempt.
        if (m_log) m_log("bad --");
        const krn::Cell nak = m_cells.Nak();
        krn::EncodeBurst(krn::kToHostSync, {&nak, 1}, m_preamble, out);
    }
    m_heard = m_answered = m_heardCells = false;
    return out;
}

std::optional<int> Transceiver::PauseAfter() const {
    if (m_decoder.InFrame()) return kFramePauseBytes;
    if (m_heard) return kBurstPauseBytes;
    return std::nullopt;
}

std::vector<uint8_t> Transceiver::Answer(const std::vector<krn::DecodedFrame>& frames) {
    std::vector<uint8_t> out;
    for (const krn::DecodedFrame& frame : frames) {
        const bool resync = frame.type == static_cast<uint8_t>(krn::FrameType::kResync);
        if (!resync && frame.type != static_cast<uint8_t>(krn::FrameType::kCommand)) continue;
        m_answered = true;
        if (!m_brick.IsOn()) {
            Log("off", frame.sequence, frame.payload, {});
            continue;
        }
        if (!frame.crcOk) {
            Log("bad", frame.sequence, {}, {});
            krn::EncodeFrame(krn::FrameType::kNak, frame.sequence, {}, m_preamble, out);
            continue;
        }
        // A resync carries the new session's number in front of its command.
        std::span<const uint8_t> command = frame.payload;
        uint32_t session = m_session;
        if (resync) {
            if (command.size() <= krn::kSessionSize) continue;
            session = krn::ReadSession(command.first<krn::kSessionSize>());
            command = command.subspan(krn::kSessionSize);
        }
        krn::EncodeFrame(krn::FrameType::kReply, frame.sequence, Run(resync, session, frame.sequence, command),
                         m_preamble, out);
    }
    return out;
}

std::vector<uint8_t> Transceiver::AnswerCells() {
    std::vector<uint8_t> out;
    const std::optional<krn::CellHead> head = m_cells.Head();
    std::vector<uint8_t> command;
    uint32_t session = m_session;
    const krn::CellAssembler::Result decoded = m_cells.Decode(session, command);
    if (!m_brick.IsOn()) {
        if (decoded == krn::CellAssembler::Result::kDecoded) {
            Log("off", head->sequence, command, {});
            m_cells.Clear();
        }
        return out;
    }
    // The host sends a command again with the same sequence number only when its reply was
    // lost, and every session starts with a resync: a head that names the remembered command
    // is its repeat, and the rest of its cells need not arrive. A resync is never a repeat.
    const bool repeated = head && !head->resync && m_haveLast && head->sequence == m_lastSequence &&
                          head->length == m_lastCommand.size();
    if (repeated || decoded == krn::CellAssembler::Result::kDecoded) {
        if (repeated) Log("dup", m_lastSequence, m_lastCommand, m_lastReply);
        const uint8_t sequence = head->sequence;
        const std::vector<uint8_t>& reply = repeated ? m_lastReply : Run(head->resync, session, sequence, command);
        const std::vector<krn::Cell> cells = krn::FrameCells(m_session, sequence, false, reply);
        krn::EncodeBurst(krn::kToHostSync, cells, m_preamble, out);
        m_cells.Clear();
        return out;
    }
    // A frame whose cells disagree with its CRC-32 holds a damaged cell that passed its own
    // check, or belongs to another session: start gathering it again.
    if (decoded == krn::CellAssembler::Result::kBadCheck) m_cells.Clear();
    if (m_log) {
        char line[16];
        std::snprintf(line, sizeof line, head ? "bad %02x" : "bad --", head ? head->sequence : 0);
        m_log(line);
    }
    const krn::Cell nak = m_cells.Nak();
    krn::EncodeBurst(krn::kToHostSync, {&nak, 1}, m_preamble, out);
    return out;
}

const std::vector<uint8_t>& Transceiver::Run(bool resync, uint32_t session, uint8_t sequence,
                                             std::span<const uint8_t> command) {
    // Cells gathered for any other command will never be completed now.
    m_cells.Clear();
    if (resync) {
        // A new session: a download the last one left unfinished will never be finished.
        m_session = session;
        m_haveLast = false;
        m_brick.EndDownload();
    }
    const bool repeated = m_haveLast && sequence == m_lastSequence && std::ranges::equal(command, m_lastCommand);
    if (!repeated) {
        const auto answer = command.empty() ? m_answers.end() : m_answers.find(command[0]);
        m_lastReply = answer != m_answers.end() ? answer->second : m_brick.Execute(command);
        m_lastCommand.assign(command.begin(), command.end());
        m_lastSequence = sequence;
        m_haveLast = true;
    }
    Log(repeated ? "dup" : resync ? "syn" : "cmd", sequence, command, m_lastReply);
    if (!repeated && m_offAfter > 0 && --m_offAfter == 0) m_brick.SwitchOff();
    return m_lastReply;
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
