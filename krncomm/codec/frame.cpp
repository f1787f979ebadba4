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
    // A frame whose header came whole is reported broken, so that its sender hears of it at
    // once rather than after a wait; noise that only looked like a start is dropped quietly.
    if (m_buffer.size() >= 1 + kHeaderSize &&
        m_buffer[5] == HeaderCheck(m_buffer[1], m_buffer[2], m_buffer[3], m_buffer[4])) {
        DecodedFrame broken;
        broken.type = m_buffer[1];
        broken.sequence = m_buffer[2];
        out.push_back(std::move(broken));
    }
    m_buffer.erase(m_buffer.begin());
    Scan(out);
}

void FrameDecoder::Scan(std::vector<DecodedFrame>& out) {
    // Candidates are stepped over by position and the bytes before the survivor dropped once
    // at the end: dropping them on every false start would make a long run of noise cost the
    // square of its length.
    size_t at = 0;
    for (;;) {
        at = static_cast<size_t>(std::find(m_buffer.begin() + static_cast<std::ptrdiff_t>(at), m_buffer.end(),
                                           kStartByte) -
                                 m_buffer.begin());
        if (m_buffer.size() - at < 1 + kHeaderSize) break;

        const uint8_t* const frame = m_buffer.data() + at;
        const uint8_t type = frame[1];
        const uint8_t sequence = frame[2];
        const size_t length = frame[3] | (size_t{frame[4]} << 8);
        if (frame[5] != HeaderCheck(type, sequence, frame[3], frame[4]) || length > kMaxPayload) {
            ++at;  // a false start: search on from the next byte
            continue;
        }
        const size_t total = 1 + kHeaderSize + length + kCrcSize;
        if (m_buffer.size() - at < total) break;

        const size_t crcAt = 1 + kHeaderSize + length;
        const uint16_t sent = static_cast<uint16_t>(frame[crcAt] | (frame[crcAt + 1] << 8));
        const std::span<const uint8_t> covered(frame + 1, kHeaderSize + length);
        DecodedFrame decoded;
        decoded.type = type;
        decoded.sequence = sequence;
        decoded.crcOk = Crc16(covered) == sent;
        if (decoded.crcOk) {
            decoded.payload.assign(covered.begin() + kHeaderSize, covered.end());
            at += total;
        } else {
            ++at;  // the real frame may start inside this one
        }
        out.push_back(std::move(decoded));
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace krn
