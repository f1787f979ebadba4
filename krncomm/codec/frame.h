// Packet codec of the link between host and brick, shared by the communication library and
// the virtual brick: frame layout, integrity checks, an encoder and a resynchronising decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace krn {

// Frame: preamble 0x55 ... 0x55, start 0xF0, type, sequence, length (16-bit little-endian),
// header check, payload, CRC-16 (little-endian) over type ... payload.
inline constexpr uint8_t kPreambleByte = 0x55;
inline constexpr uint8_t kStartByte = 0xF0;
inline constexpr size_t kHeaderSize = 5;  // type, sequence, length lo, length hi, check
inline constexpr size_t kCrcSize = 2;
inline constexpr size_t kMaxPayload = 512;

enum class FrameType : uint8_t {
    kCommand = 0x01,  // host to brick
    kResync = 0x02,   // host to brick: a command that also clears the brick's duplicate memory
    kReply = 0x81,    // brick to host: the reply to the command with the same sequence number
    kNak = 0x82,      // brick to host: a frame with this sequence number failed its CRC
};

// Bytes a frame with payloadSize bytes occupies on the wire, preamble included.
constexpr size_t FrameSize(size_t preambleCount, size_t payloadSize) {
    return preambleCount + 1 + kHeaderSize + payloadSize + kCrcSize;
}

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, no reflection.
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

// The complement of the sum of the four header bytes before it.
uint8_t HeaderCheck(uint8_t type, uint8_t sequence, uint8_t lengthLo, uint8_t lengthHi);

// Appends one whole frame to out. The payload must not exceed kMaxPayload bytes.
void EncodeFrame(FrameType type, uint8_t sequence, std::span<const uint8_t> payload,
                 size_t preambleCount, std::vector<uint8_t>& out);

struct DecodedFrame {
    uint8_t type = 0;  // a FrameType value, or any other value a sender put there
    uint8_t sequence = 0;
    bool crcOk = false;  // false: the header was sound but the CRC failed or the frame was
                         // given up before its end (payload unusable)
    std::vector<uint8_t> payload;
};

// Turns a byte stream into frames. Noise, lost bytes and broken frames are skipped: after
// any failure the decoder searches again from the byte after the failed frame's start, so a
// frame that began inside the broken one is still found.
class FrameDecoder {
public:
    // Feeds bytes; appends every frame completed by them to out.
    void Feed(std::span<const uint8_t> bytes, std::vector<DecodedFrame>& out);

    // Gives up the frame being received (after a pause on the line), reporting it as broken
    // when its header was sound, and searches the bytes after its start byte again; appends
    // any frame found there to out.
    void Abandon(std::vector<DecodedFrame>& out);

    bool InFrame() const { return !m_buffer.empty(); }

private:
    void Scan(std::vector<DecodedFrame>& out);

    std::vector<uint8_t> m_buffer;  // bytes from the candidate start byte on
};

}  // namespace krn
