// Cells of the noisy-line framing: checks, encoder, decoder and the assembler that gathers a
// frame's cells over several bursts.
#include "cells.h"

#include <algorithm>

#include "frame.h"

namespace krn {
namespace {

// Versions of one cell kept at most: more than a few means noise, and the rarest go.
constexpr size_t kMaxVersions = 4;

// The index is checked along with the data, so a cell whose index was damaged is not filed under
// another cell's place.
uint8_t CellCheck(uint8_t index, const CellData& data) {
    const uint8_t bytes[] = {index, data[0], data[1], data[2]};
    return Crc8(bytes);
}

}  // namespace

uint8_t Crc8(std::span<const uint8_t> bytes) {
    // Bits leave at the top, and the casts keep the register to eight bits. Empty input gives 0,
    // as the initial value and the final inversion cancel out.
    uint8_t crc = 0xFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x1D) : static_cast<uint8_t>(crc << 1);
        }
    }
    return static_cast<uint8_t>(~crc);
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // The reflected form takes the lowest bit first and shifts right, the opposite of Crc8.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

void AppendSession(uint32_t session, std::vector<uint8_t>& out) {
    for (size_t shift = 0; shift < 8 * kSessionSize; shift += 8) out.push_back(static_cast<uint8_t>(session >> shift));
}

uint32_t ReadSession(std::span<const uint8_t, kSessionSize> bytes) {
    uint32_t session = 0;
    for (size_t i = kSessionSize; i-- > 0;) session = (session << 8) | bytes[i];
    return session;
}

std::vector<Cell> FrameCells(uint32_t session, uint8_t sequence, bool resync, std::span<const uint8_t> payload) {
    const CellData head = {sequence, static_cast<uint8_t>(payload.size() & 0xFF),
                           static_cast<uint8_t>(((payload.size() >> 8) & 0x03) | (resync ? kResyncFlag : 0))};
    std::vector<uint8_t> covered;
    covered.reserve(2 * kSessionSize + kCellData + payload.size());
    AppendSession(session, covered);
    for (uint8_t byte : head) covered.push_back(byte);
    const size_t dataAt = covered.size();
    if (resync) AppendSession(session, covered);
    covered.insert(covered.end(), payload.begin(), payload.end());
    const uint32_t crc = Crc32(covered);
    std::vector<uint8_t> body(covered.begin() + static_cast<std::ptrdiff_t>(dataAt), covered.end());
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<uint8_t>(crc >> shift));
    const size_t cellCount = CellCount(body.size() - 4);
    body.resize((cellCount - 1) * kCellData, 0);

    std::vector<Cell> cells = {{kHeadIndex, head}};
    for (size_t at = 0; at < body.size(); at += kCellData) {
        Cell cell{static_cast<uint8_t>(cells.size()), {}};
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at), kCellData, cell.data.begin());
        cells.push_back(cell);
    }
    return cells;
}

CellHead ReadHead(const CellData& head) {
    return CellHead{head[0], head[1] | (size_t{head[2] & 0x03u} << 8), (head[2] & kResyncFlag) != 0};
}

Cell NakCell(uint8_t first, uint16_t missing) {
    return {kNakIndex, {first, static_cast<uint8_t>(missing & 0xFF), static_cast<uint8_t>(missing >> 8)}};
}

void EncodeBurst(uint8_t sync, std::span<const Cell> cells, size_t preambleCount, std::vector<uint8_t>& out) {
    out.insert(out.end(), preambleCount, 0x55);
    // The whole run is repeated, not each cell in place, so with several cells a short disturbance
    // is less likely to spoil both copies of one.
    for (int copy = 0; copy < kCellCopies; ++copy) {
        for (const Cell& cell : cells) {
            out.push_back(sync);
            out.push_back(cell.index);
            out.insert(out.end(), cell.data.begin(), cell.data.end());
            out.push_back(CellCheck(cell.index, cell.data));
        }
    }
}

void CellDecoder::Feed(std::span<const uint8_t> bytes, std::vector<Cell>& out) {
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    for (;;) {
        at = static_cast<size_t>(std::find(m_buffer.begin() + static_cast<std::ptrdiff_t>(at), m_buffer.end(), m_sync) -
                                 m_buffer.begin());
        // Also ends the search when no sync byte is left. A cell cut off by the end of the input
        // stays buffered, and the next Feed completes it.
        if (m_buffer.size() - at < kCellSize) break;
        Cell cell{m_buffer[at + 1], {m_buffer[at + 2], m_buffer[at + 3], m_buffer[at + 4]}};
        if (CellCheck(cell.index, cell.data) == m_buffer[at + 5]) {
            out.push_back(cell);
            at += kCellSize;
        } else {
            ++at;  // a lost byte shifted the cell, or its sync was data: the next may start inside
        }
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
}

void CellAssembler::Add(const Cell& cell) {
    // A head announcing more than a frame can hold is noise that passed the check.
    if (cell.index == kHeadIndex && (cell.data[1] | (size_t{cell.data[2] & 0x03u} << 8)) > kMaxPayload) return;
    // The entry is made only after the check above, so a refused head leaves Empty() true.
    std::vector<Version>& versions = m_seen[cell.index];
    const auto same = std::ranges::find(versions, cell.data, &Version::data);
    if (same != versions.end()) {
        ++same->count;
        return;
    }
    // Among equally rare versions the oldest goes: counts 3, 1, 1, 2 lose the second.
    if (versions.size() == kMaxVersions) {
        versions.erase(std::ranges::min_element(versions, {}, &Version::count));
    }
    versions.push_back({cell.data, 1});
}

void CellAssembler::Clear() { m_seen.clear(); }

// The pointer leads into m_seen and holds only until the next Add or Clear.
const CellAssembler::Version* CellAssembler::Best(uint8_t index) const {
    const auto found = m_seen.find(index);
    if (found == m_seen.end() || found->second.empty()) return nullptr;
    // The first seen of equally frequent versions: a later one is no likelier to be right.
    const Version* best = &found->second.front();
    for (const Version& version : found->second) {
        if (version.count > best->count) best = &version;
    }
    return best;
}

std::optional<CellHead> CellAssembler::Head() const {
    const Version* head = Best(kHeadIndex);
    if (head == nullptr) return std::nullopt;
    return ReadHead(head->data);
}

CellAssembler::Result CellAssembler::Decode(uint32_t& session, std::vector<uint8_t>& payload) const {
    const std::optional<CellHead> head = Head();
    if (!head) return Result::kIncomplete;
    std::vector<uint8_t> body;  // the cells' data, the head's included
    const size_t count = head->Cells();
    for (size_t index = 0; index < count; ++index) {
        const Version* cell = Best(static_cast<uint8_t>(index));
        if (cell == nullptr) return Result::kIncomplete;
        body.insert(body.end(), cell->data.begin(), cell->data.end());
    }
    const size_t carried = head->resync ? kSessionSize : 0;
    const size_t end = kCellData + carried + head->length;  // the CRC-32 follows
    const uint32_t own = carried ? ReadSession(std::span(body).subspan(kCellData).first<kSessionSize>()) : session;
    std::vector<uint8_t> covered;
    AppendSession(own, covered);
    covered.insert(covered.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(end));
    uint32_t sent = 0;
    for (size_t i = 4; i-- > 0;) sent = (sent << 8) | body[end + i];
    if (Crc32(covered) != sent) return Result::kBadCheck;
    payload.assign(body.begin() + static_cast<std::ptrdiff_t>(kCellData + carried),
                   body.begin() + static_cast<std::ptrdiff_t>(end));
    session = own;
    return Result::kDecoded;
}

Cell CellAssembler::Nak() const {
    // Without the head the number of cells is not known: every cell not seen is asked for,
    // and the host leaves out those its frame does not have.
    const std::optional<CellHead> head = Head();
    const size_t count = head ? head->Cells() : kNakIndex;
    size_t first = 0;
    while (first < count && Best(static_cast<uint8_t>(first)) != nullptr) ++first;
    uint16_t missing = 0;
    for (size_t k = 0; k < kNakSpan && first + k < count; ++k) {
        if (Best(static_cast<uint8_t>(first + k)) == nullptr) missing = static_cast<uint16_t>(missing | (1u << k));
    }
    return NakCell(static_cast<uint8_t>(first), missing);
}

std::vector<uint8_t> RequestedCells(const Cell& nak, size_t cellCount) {
    std::vector<uint8_t> wanted;
    const unsigned missing = nak.data[1] | (unsigned{nak.data[2]} << 8);
    for (size_t k = 0; k < kNakSpan; ++k) {
        // Computed as size_t, so a first cell near 255 cannot wrap round to low indexes.
        const size_t index = size_t{nak.data[0]} + k;
        if ((missing >> k & 1) != 0 && index < cellCount) wanted.push_back(static_cast<uint8_t>(index));
    }
    // Reached also when every cell asked for lies beyond the frame's end.
    if (wanted.empty()) {
        for (size_t index = 0; index < cellCount; ++index) wanted.push_back(static_cast<uint8_t>(index));
    }
    return wanted;
}

}  // namespace krn
