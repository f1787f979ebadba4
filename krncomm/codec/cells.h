// The link's noisy-line framing, shared by the communication library and the virtual brick:
// a frame cut into short cells, each with its own check, sent twice in a burst, gathered
// over several bursts and put together again only when a CRC-32 over the whole frame holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace krn {

// Cell: sync, index, three data bytes, CRC-8 over index and data.
inline constexpr uint8_t kToBrickSync = 0xC3;  // cells the host sends
inline constexpr uint8_t kToHostSync = 0xC5;   // cells the brick sends
inline constexpr size_t kCellData = 3;
inline constexpr size_t kCellSize = 2 + kCellData + 1;
inline constexpr uint8_t kHeadIndex = 0;   // sequence, length, resync flag
inline constexpr uint8_t kNakIndex = 0xFF;  // the brick's request: which cells it still lacks
inline constexpr size_t kNakSpan = 16;      // cells a NAK can ask for, from its first one on
inline constexpr int kCellCopies = 2;       // copies of each cell in a burst
inline constexpr uint8_t kResyncFlag = 0x80;
// Every open chooses a session number at random and sends it with its resync; the CRC-32 of
// every frame in cells covers it, so that no cell of one session completes a frame of another.
inline constexpr size_t kSessionSize = 4;

using CellData = std::array<uint8_t, kCellData>;

struct Cell {
    uint8_t index = 0;
    CellData data{};
};

// CRC-8, polynomial 0x1D, initial value and final XOR 0xFF, not reflected.
uint8_t Crc8(std::span<const uint8_t> bytes);

// CRC-32, reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
uint32_t Crc32(std::span<const uint8_t> bytes);

// The session number as a resync carries it, lowest byte first, and read back.
void AppendSession(uint32_t session, std::vector<uint8_t>& out);
uint32_t ReadSession(std::span<const uint8_t, kSessionSize> bytes);

// The cells of a frame of the given session: the head (index 0), then the data three bytes a
// cell: a resync's session number, the payload and the CRC-32 over the session number, the
// head and the data before it.
std::vector<Cell> FrameCells(uint32_t session, uint8_t sequence, bool resync, std::span<const uint8_t> payload);

// Cells a frame with `data` bytes before its CRC-32 is cut into, the head included.
constexpr size_t CellCount(size_t data) { return 1 + (data + 4 + kCellData - 1) / kCellData; }

// A NAK cell: the brick lacks cell `first` and, for every bit k set in missing, cell first + k.
Cell NakCell(uint8_t first, uint16_t missing);

// Appends a burst: the preamble, then the cells in order, the whole run kCellCopies times.
void EncodeBurst(uint8_t sync, std::span<const Cell> cells, size_t preambleCount, std::vector<uint8_t>& out);

// Finds the sound cells of one direction in a byte stream; damaged ones are skipped.
class CellDecoder {
public:
    explicit CellDecoder(uint8_t sync) : m_sync(sync) {}
    void Feed(std::span<const uint8_t> bytes, std::vector<Cell>& out);
    // Forgets an incomplete cell (after a pause on the line).
    void Reset() { m_buffer.clear(); }

private:
    uint8_t m_sync;
    std::vector<uint8_t> m_buffer;  // from a candidate sync byte on
};

struct CellHead {
    uint8_t sequence = 0;
    size_t length = 0;  // of the payload
    bool resync = false;
    bool operator==(const CellHead&) const = default;
    size_t Cells() const { return CellCount(length + (resync ? kSessionSize : 0)); }
};

CellHead ReadHead(const CellData& head);

// Gathers the cells of one frame, however many bursts they come in; a cell seen in several
// versions counts as the one seen most often.
class CellAssembler {
public:
    void Add(const Cell& cell);
    void Clear();
    bool Empty() const { return m_seen.empty(); }

    // The head seen most often, if any arrived.
    std::optional<CellHead> Head() const;

    enum class Result { kIncomplete, kDecoded, kBadCheck };
    // The payload once the head and every data cell are in and the CRC-32 holds for the
    // session; a resync brings a session number of its own, which is checked and stored there.
    Result Decode(uint32_t& session, std::vector<uint8_t>& payload) const;

    // The NAK that asks for the cells missing, from the first of them on.
    Cell Nak() const;

private:
    struct Version {
        CellData data;
        int count;
    };
    const Version* Best(uint8_t index) const;

    std::map<uint8_t, std::vector<Version>> m_seen;  // by index, in arrival order
};

// The cells a NAK asks for, of a frame of cellCount cells; all of them when it asks for none.
std::vector<uint8_t> RequestedCells(const Cell& nak, size_t cellCount);

}  // namespace krn
