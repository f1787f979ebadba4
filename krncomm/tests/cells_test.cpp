// Cells of the noisy-line framing: layout, checks, and putting a frame together again from
// damaged bursts without ever taking a wrong one.
#include "cells.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The brick's burst of a command: preamble 2, then each cell twice.
Bytes Burst(const std::vector<krn::Cell>& cells) {
    Bytes out;
    krn::EncodeBurst(krn::kToBrickSync, cells, 2, out);
    return out;
}

// Feeds bytes one at a time, as a slow line hands them over, into an assembler.
void Hear(const Bytes& bytes, krn::CellAssembler& assembler) {
    krn::CellDecoder decoder(krn::kToBrickSync);
    std::vector<krn::Cell> cells;
    for (uint8_t byte : bytes) decoder.Feed({&byte, 1}, cells);
    for (const krn::Cell& cell : cells) assembler.Add(cell);
}

// Where copy `copy` (0 or 1) of cell `index` starts in a burst of `count` cells.
size_t At(size_t count, size_t copy, size_t index) { return 2 + (copy * count + index) * krn::kCellSize; }

TEST(CellChecks, KnownCheckValues) {
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(krn::Crc8(digits), 0x4B);
    EXPECT_EQ(krn::Crc32(digits), 0xCBF43926u);
}

// The open's resync ping carries the session number before its payload; the CRC-32 covers
// the session number, the head and the data.
TEST(FrameCells, LayoutOfAResyncPing) {
    const Bytes ping = {0x10};
    const uint32_t session = 0x12345678;
    const auto cells = krn::FrameCells(session, 7, true, ping);
    ASSERT_EQ(cells.size(), krn::CellCount(krn::kSessionSize + 1));
    ASSERT_EQ(cells.size(), 4u);  // the head, then the session, 0x10 and the four CRC-32 bytes
    EXPECT_EQ(cells[0].index, 0);
    EXPECT_EQ(cells[0].data, (krn::CellData{7, 1, krn::kResyncFlag}));
    const Bytes covered = {0x78, 0x56, 0x34, 0x12, 7, 1, krn::kResyncFlag, 0x78, 0x56, 0x34, 0x12, 0x10};
    const uint32_t crc = krn::Crc32(covered);
    EXPECT_EQ(cells[1].index, 1);
    EXPECT_EQ(cells[1].data, (krn::CellData{0x78, 0x56, 0x34}));
    EXPECT_EQ(cells[2].data, (krn::CellData{0x12, 0x10, static_cast<uint8_t>(crc)}));
    EXPECT_EQ(cells[3].data, (krn::CellData{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                                            static_cast<uint8_t>(crc >> 24)}));

    const Bytes burst = Burst(cells);
    ASSERT_EQ(burst.size(), 2 + 2 * 4 * krn::kCellSize);
    const Bytes head(burst.begin(), burst.begin() + 8);
    const Bytes checked = {0, 7, 1, krn::kResyncFlag};
    EXPECT_EQ(head, (Bytes{0x55, 0x55, krn::kToBrickSync, 0, 7, 1, krn::kResyncFlag, krn::Crc8(checked)}));
    EXPECT_EQ(Bytes(burst.begin() + 2, burst.begin() + 26), Bytes(burst.begin() + 26, burst.end()))
        << "the second copy repeats the first";
}

// A frame in cells is taken only in the session it was made for: the same cells under another
// session number fail the CRC-32. A resync brings its own number, and the assembler hands it on.
TEST(CellAssembler, CellsBelongToTheirSession) {
    const Bytes chunk = {0x45, 0x00, 0x00, 0x02, 0x00, 0x51, 0x01, 0x52};
    krn::CellAssembler assembler;
    for (const krn::Cell& cell : krn::FrameCells(0xA1B2C3D4, 5, false, chunk)) assembler.Add(cell);
    uint32_t session = 0xA1B2C3D5;
    Bytes payload;
    EXPECT_EQ(assembler.Decode(session, payload), krn::CellAssembler::Result::kBadCheck);
    session = 0xA1B2C3D4;
    ASSERT_EQ(assembler.Decode(session, payload), krn::CellAssembler::Result::kDecoded);
    EXPECT_EQ(payload, chunk);

    assembler.Clear();
    for (const krn::Cell& cell : krn::FrameCells(77, 1, true, Bytes{0x10})) assembler.Add(cell);
    session = 0;
    ASSERT_EQ(assembler.Decode(session, payload), krn::CellAssembler::Result::kDecoded);
    EXPECT_EQ(payload, Bytes{0x10});
    EXPECT_EQ(session, 77u);
}

// What the line did to a burst of a 26-byte chunk (11 cells), and whether the brick can put
// the chunk together from what arrived.
struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    bool decoded;
    Bytes missing;  // the cells the NAK asks for when not decoded
};

TEST(CellAssembler, PutsAFrameTogetherFromDamagedCopies) {
    Bytes chunk(26);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(0xC3 + i);  // sync bytes inside
    const auto cells = krn::FrameCells(3, 42, false, chunk);
    const size_t n = cells.size();
    ASSERT_EQ(n, 11u);
    const auto erase = [](Bytes& b, size_t at) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); };
    const Damage cases[] = {
        {"clean", [](Bytes&) {}, true, {}},
        {"a byte lost in every cell of the first copy",
         [&](Bytes& b) {
             for (size_t i = n; i-- > 0;) erase(b, At(n, 0, i) + 3);
         },
         true, {}},
        {"first copy changed, second copy lost, cell by cell in turn",
         [&](Bytes& b) {
             for (size_t i = n; i-- > 0;) {
                 if (i % 2 == 0) b[At(n, 0, i) + 2] ^= 0x5A;
                 else erase(b, At(n, 1, i) + 1);
             }
         },
         true, {}},
        {"cells 3 and 5 lost in both copies",
         [&](Bytes& b) {
             for (size_t copy : {1, 0}) {
                 erase(b, At(n, copy, 5));
                 erase(b, At(n, copy, 3) + 4);
             }
         },
         false, {3, 5}},
        {"the head lost in both copies",
         [&](Bytes& b) {
             b[At(n, 1, 0)] ^= 0xFF;  // its sync
             erase(b, At(n, 0, 0) + 1);
         },
         false, {0}},
        {"the head and cell 9 lost in both copies",
         [&](Bytes& b) {
             for (size_t copy : {1, 0}) {
                 b[At(n, copy, 9) + 5] ^= 0x01;  // its check
                 b[At(n, copy, 0) + 2] ^= 0x80;
             }
         },
         false, {0, 9}},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes burst = Burst(cells);
        c.apply(burst);
        krn::CellAssembler assembler;
        Hear(burst, assembler);
        Bytes payload;
        uint32_t session = 3;
        const auto result = assembler.Decode(session, payload);
        EXPECT_EQ(result == krn::CellAssembler::Result::kDecoded, c.decoded);
        if (c.decoded) {
            EXPECT_EQ(payload, chunk);
            continue;
        }
        EXPECT_EQ(result, krn::CellAssembler::Result::kIncomplete);
        const krn::Cell nak = assembler.Nak();
        EXPECT_EQ(nak.index, krn::kNakIndex);
        EXPECT_EQ(krn::RequestedCells(nak, n), c.missing);
        // A second burst of just the cells asked for completes the frame.
        std::vector<krn::Cell> asked;
        for (uint8_t index : krn::RequestedCells(nak, n)) asked.push_back(cells[index]);
        Hear(Burst(asked), assembler);
        ASSERT_EQ(assembler.Decode(session, payload), krn::CellAssembler::Result::kDecoded);
        EXPECT_EQ(payload, chunk);
    }
}

// A changed cell whose CRC-8 happens to hold must never make a wrong frame: alone it fails the
// frame's CRC-32, and beside two sound copies it is outvoted.
TEST(CellAssembler, ACellForgedPastItsCheckIsNeverTaken) {
    const Bytes command = {0x51, 0x03};
    const auto cells = krn::FrameCells(0, 9, false, command);
    krn::Cell forged = cells[1];
    forged.data[0] = 0x52;
    krn::CellAssembler assembler;
    for (const krn::Cell& cell : cells) assembler.Add(cell.index == 1 ? forged : cell);
    Bytes payload;
    uint32_t session = 0;
    EXPECT_EQ(assembler.Decode(session, payload), krn::CellAssembler::Result::kBadCheck);
    EXPECT_TRUE(payload.empty());
    for (int copy = 0; copy < 2; ++copy) assembler.Add(cells[1]);
    ASSERT_EQ(assembler.Decode(session, payload), krn::CellAssembler::Result::kDecoded);
    EXPECT_EQ(payload, command);
}

TEST(CellAssembler, HeadBeyondTheLongestFrameIsNoise) {
    krn::CellAssembler assembler;
    assembler.Add({krn::kHeadIndex, {1, 0x01, 0x02}});  // 513 bytes
    EXPECT_FALSE(assembler.Head().has_value());
    assembler.Add({krn::kHeadIndex, {1, 0x00, 0x02}});  // 512 bytes
    ASSERT_TRUE(assembler.Head().has_value());
    EXPECT_EQ(assembler.Head()->length, 512u);
    EXPECT_EQ(krn::CellCount(512), 173u);  // the last index, 172, is still below the NAK's
}

TEST(RequestedCells, BitsFromTheFirstMissingCellClippedToTheFrame) {
    struct Case {
        uint8_t first;
        uint16_t missing;
        size_t count;
        Bytes wanted;
    };
    const Case cases[] = {
        {2, 0b101, 11, {2, 4}},
        {9, 0xFFFF, 11, {9, 10}},
        {0, 0, 3, {0, 1, 2}},  // asks for nothing it can name: everything
        {40, 0x8001, 60, {40, 55}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(krn::RequestedCells(krn::NakCell(c.first, c.missing), c.count), c.wanted) << int{c.first};
    }
}

}  // namespace
