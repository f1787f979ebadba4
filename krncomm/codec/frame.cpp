// Frame encoder, integrity checks and the resynchronising frame decoder.
#include "frame.h"

#include <algorithm>

namespace krn {

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc) {
    for (uint8_t byte : bytes) {
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

uint8_t HeaderCheck(uint8_t type, uint8_t sequence, uint8_t lengthLo, uint8_t lengthHi) {
    return static_cast<uint8_t>(~(type + sequence + lengthLo + lengthHi));
}

void EncodeFrame(FrameType type, uint8_t sequence, std::span<const uint8_t> payload,
                 size_t preambleCount, std::vector<uint8_t>& out) {
    out.insert(out.end(), preambleCount, kPreambleByte);
    out.push_back(kStartByte);
    const size_t headerAt = out.size();
    const auto lengthLo = static_cast<uint8_t>(payload.size() & 0xFF);
    const auto lengthHi = static_cast<uint8_t>(payload.size() >> 8);
    const auto typeByte = static_cast<uint8_t>(type);
    out.insert(out.end(), {typeByte, sequence, lengthLo, lengthHi,
                           HeaderCheck(typeByte, sequence, lengthLo, lengthHi)});
    out.insert(out.end(), payload.begin(), payload.end());
    const uint16_t crc = Crc16(std::span(out).subspan(headerAt));
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
}

void FrameDecoder::Feed(std::span<const uint8_t> bytes, std::vector<DecodedFrame>& out) {
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    Scan(out);
}

void FrameDecoder::Abandon(std::vector<DecodedFrame>& out) {
    if (m_buffer.empty()) return;
    m_buffer.erase(m_buffer.begin());
    Scan(out);
}

void FrameDecoder::Scan(std::vector<DecodedFrame>& out) {
    for (;;) {
        const auto start = std::find(m_buffer.begin(), m_buffer.end(), kStartByte);
        m_buffer.erase(m_buffer.begin(), start);
        if (m_buffer.size() < 1 + kHeaderSize) return;

        const uint8_t type = m_buffer[1];
        const uint8_t sequence = m_buffer[2];
        const size_t length = m_buffer[3] | (size_t{m_buffer[4]} << 8);
        if (m_buffer[5] != HeaderCheck(type, sequence, m_buffer[3], m_buffer[4]) ||
            length > kMaxPayload) {
            m_buffer.erase(m_buffer.begin());  // a false start: search on from the next byte
            continue;
        }
        const size_t total = 1 + kHeaderSize + length + kCrcSize;
        if (m_buffer.size() < total) return;

        const size_t crcAt = 1 + kHeaderSize + length;
        const uint16_t sent = static_cast<uint16_t>(m_buffer[crcAt] | (m_buffer[crcAt + 1] << 8));
        const auto covered = std::span(m_buffer).subspan(1, kHeaderSize + length);
        DecodedFrame frame;
        frame.type = type;
        frame.sequence = sequence;
        frame.crcOk = Crc16(covered) == sent;
        if (frame.crcOk) {
            frame.payload.assign(covered.begin() + kHeaderSize, covered.end());
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(total));
        } else {
            m_buffer.erase(m_buffer.begin());  // the real frame may start inside this one
        }
        out.push_back(std::move(frame));
    }
}

}  // namespace krn
