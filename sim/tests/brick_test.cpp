// The virtual brick's commands: reply sizes, download state machine, memory layout.
#include "sim/brick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "blt.h"

namespace {

using vimbo::sim::Brick;
using Bytes = std::vector<uint8_t>;

// Builds the six-byte command that opens a download: opcode, a zero, block id, calls byte, then
// the size with its low byte first. A size of 4097 (0x1001) goes out as 01 10.
Bytes Header(uint8_t op, uint8_t id, size_t size, uint8_t calls = 0) {
    return {op, 0, id, calls, static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8)};
}

// Frames one piece of a block: five bytes ahead of it (opcode, number and length, both low byte
// first) and one checksum byte after it, hence size + 6. Number 0 marks the last chunk of a
// download; the others count up from 1.
Bytes Chunk(uint16_t number, const Bytes& piece) {
    Bytes chunk(piece.size() + 6);
    chunk[0] = 0x45;
    chunk[1] = static_cast<uint8_t>(number & 0xFF);
    chunk[2] = static_cast<uint8_t>(number >> 8);
    chunk[3] = static_cast<uint8_t>(piece.size() & 0xFF);
    chunk[4] = static_cast<uint8_t>(piece.size() >> 8);
    std::copy(piece.begin(), piece.end(), chunk.begin() + 5);
    // The checksum covers the payload alone, not the five bytes before it. Starting from 0u keeps
    // the running sum in unsigned int, so it is cut to its low byte once, at the end: 0A FF 00
    // adds up to 0x109 and is sent as 09.
    chunk.back() = static_cast<uint8_t>(std::accumulate(piece.begin(), piece.end(), 0u) & 0xFF);
    return chunk;
}

// For commands answered by two bytes: the complement of the opcode (0x25 gives 0xDA) and then the
// status, where 0 means accepted.
uint8_t Status(Brick& brick, const Bytes& command) {
    const Bytes reply = brick.Execute(command);
    EXPECT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], static_cast<uint8_t>(~command[0]));
    return reply.size() > 1 ? reply[1] : 0xFF;
}

// Makes a recognisable payload. Steps of 3 modulo 256 repeat no value within 256 bytes, so a lost,
// doubled or swapped byte shows up when the held block is compared with it.
Bytes Code(size_t size, uint8_t seed) {
    Bytes code(size);
    for (size_t i = 0; i < size; ++i) code[i] = static_cast<uint8_t>(seed + i * 3);
    return code;
}

TEST(Brick, ReplySizesOfTheRowsThatDiffer) {
    struct Case {
        Bytes command;
        size_t size;
    };
    const Case cases[] = {
        {{0x10}, 1},                          // ping: the reply code alone
        {{0x51, 0x00}, 1},                    // plays
        {{0x63, 0x34, 0x01, 0x16}, 23},       // pollm: 1 + size
        {{0x63, 0x2A, 0x01, 0x96}, 151},
        {{0xA5, 'V', 'M', 'B', 'O'}, 26},     // boot, with a 4-byte key
        {{0x15, 1, 3, 5, 7, 11}, 9},          // pollp
        {{0xD2, 0x01, 0x02}, 0},              // remote: no reply
        {{0xF7, 0x05}, 0},                    // msgs: no reply
        {Header(0x25, 0, 0), 2},              // download header
    };
    for (const Case& c : cases) {
        Brick brick;
        // ReplySize predicts the length from the command bytes alone, while Execute really
        // answers; both are held to the same number, so neither can drift from the other.
        const Bytes reply = brick.Execute(c.command);
        EXPECT_EQ(reply.size(), c.size) << std::hex << int{c.command[0]};
        EXPECT_EQ(vimbo::sim::ReplySize(c.command), c.size);
        if (!reply.empty()) {
            EXPECT_EQ(reply[0], static_cast<uint8_t>(~c.command[0]));
        }
    }
    // An unknown opcode yields no value at all, which differs from the 0 given for known commands
    // that send no reply.
    EXPECT_FALSE(vimbo::sim::ReplySize(Bytes{0x00}).has_value());
}

// The brick's own reply table against every row of the instruction table: the reply size the
// table promises for the row is what the brick sends, and the log names the row's mnemonic.
TEST(Brick, EveryRowOfTheInstructionTableGetsTheRepliesItPromises) {
    constexpr uint8_t kUploadSize = 22;
    for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
        const BltCommand& row = *pvimboblt->commands[i];
        SCOPED_TRACE(std::string(row.name) + " " + row.mnemonic);
        // The row computes its reply size from parameter values, the brick from raw command bytes.
        // Both forms are filled with zeros except the opcode and the upload size, so that they
        // describe the same command.
        std::vector<int32_t> values(row.paramCount, 0);
        values[0] = row.opcode;
        if (row.paramCount > 2) values[2] = kUploadSize;  // B of "1+B": UploadRam's size
        Bytes command(static_cast<size_t>(row.length), 0);
        command[0] = static_cast<uint8_t>(row.opcode);
        // The size must match values[2] above, though it sits at byte 3 here because the address
        // before it takes two bytes. Both sides then give 1 + 22 = 23.
        if (row.opcode == 0x63) command[3] = kUploadSize;
        const auto expected = static_cast<size_t>(row.ReplySize(row.paramCount, values.data()));
        EXPECT_EQ(vimbo::sim::ReplySize(command), expected);
        Brick brick;
        const Bytes reply = brick.Execute(command);
        ASSERT_EQ(reply.size(), expected);
        if (!reply.empty()) {
            EXPECT_EQ(reply[0], static_cast<uint8_t>(~row.opcode));
        }
        // Mnemonic sees just the opcode byte and cannot tell apart rows that share one, so the
        // name expected is that of the row FindOpcode returns, not necessarily this row's.
        const BltCommand* first = nullptr;
        ASSERT_EQ(pvimboblt->FindOpcode(row.opcode, &first, nullptr), 0);
        ASSERT_NE(vimbo::sim::Mnemonic(command[0]), nullptr);
        EXPECT_STREQ(vimbo::sim::Mnemonic(command[0]), first->mnemonic);
    }
}

TEST(Brick, UnlockTextAndVersionDigits) {
    Brick brick;
    const Bytes unlock = brick.Execute(Bytes{0xA5, 'V', 'M', 'B', 'O'});
    ASSERT_EQ(unlock.size(), 26u);
    // Skips the reply code in front and the closing zero behind: 1 + 24 characters + 1 make the 26
    // bytes.
    EXPECT_EQ(std::string(unlock.begin() + 1, unlock.end() - 1), "Vimbo firmware unlocked.");
    EXPECT_EQ(unlock.back(), 0);
    EXPECT_TRUE(brick.Unlocked());
    const Bytes version = brick.Execute(Bytes{0x15, 1, 3, 5, 7, 11});
    EXPECT_EQ(version, (Bytes{0xEA, 0, 1, 0, 0, 0, 3, 0, 1}));
}

// Sends 45 bytes as 20 + 20 + 5, numbered 1, 2, 0. The block appears under its id only when chunk
// 0 completes the declared size.
TEST(Brick, MultiChunkDownloadIsHeldExactly) {
    Brick brick;
    const Bytes code = Code(45, 1);
    EXPECT_EQ(Status(brick, Header(0x25, 1, 45, 0x05)), 0);
    EXPECT_TRUE(brick.Downloading());
    EXPECT_EQ(Status(brick, Chunk(1, Bytes(code.begin(), code.begin() + 20))), 0);
    EXPECT_EQ(Status(brick, Chunk(2, Bytes(code.begin() + 20, code.begin() + 40))), 0);
    EXPECT_FALSE(brick.Task(1).has_value());  // nothing is held before the last chunk
    EXPECT_EQ(Status(brick, Chunk(0, Bytes(code.begin() + 40, code.end()))), 0);
    EXPECT_FALSE(brick.Downloading());
    ASSERT_TRUE(brick.Task(1).has_value());
    EXPECT_EQ(brick.Task(1)->code, code);
    EXPECT_EQ(brick.Task(1)->calls, 0x05);
}

// A subroutine travels the same way as a task, with opcode 0x35 in its header. A block of size 0
// is complete as soon as its header is accepted.
TEST(Brick, SubroutineAndEmptyBlock) {
    Brick brick;
    EXPECT_EQ(Status(brick, Header(0x35, 2, 7)), 0);
    EXPECT_EQ(Status(brick, Chunk(0, Code(7, 9))), 0);
    ASSERT_TRUE(brick.Sub(2).has_value());
    EXPECT_EQ(brick.Sub(2)->code, Code(7, 9));
    EXPECT_EQ(Status(brick, Header(0x25, 0, 0)), 0);  // no chunks follow
    EXPECT_FALSE(brick.Downloading());
    ASSERT_TRUE(brick.Task(0).has_value());
    EXPECT_TRUE(brick.Task(0)->code.empty());
}

// Each case sends its preparing commands, which must succeed, to a new brick and then the one
// command whose status is checked. A refused command must leave no task 0 behind.
TEST(Brick, DownloadStatusForEachCondition) {
    struct Case {
        const char* what;
        std::vector<Bytes> before;
        Bytes command;
        uint8_t status;
    };
    const Bytes piece = Code(20, 4);
    Bytes badSum = Chunk(1, piece);
    badSum.back() ^= 0x01;
    Bytes shortChunk = Chunk(1, piece);
    // Takes out the third payload byte, so 19 bytes follow a length field that says 20. The
    // checksum no longer fits either, yet 10 and not 8 is expected: the length has to be checked
    // before the sum.
    shortChunk.erase(shortChunk.begin() + 7);
    const Case cases[] = {
        {"task id 6", {}, Header(0x25, 6, 10), 2},
        {"sub id 3", {}, Header(0x35, 3, 10), 2},
        {"too big", {}, Header(0x25, 0, 4097), 1},
        {"header during download", {Header(0x25, 0, 40)}, Header(0x25, 1, 5), 5},
        {"chunk without header", {}, Chunk(0, piece), 6},
        {"bad sum", {Header(0x25, 0, 40)}, badSum, 8},
        {"chunk 2 first", {Header(0x25, 0, 40)}, Chunk(2, piece), 9},
        {"chunk 1 twice", {Header(0x25, 0, 60), Chunk(1, piece)}, Chunk(1, piece), 9},
        {"length field disagrees", {Header(0x25, 0, 40)}, shortChunk, 10},
        {"last chunk short of size", {Header(0x25, 0, 40)}, Chunk(0, piece), 10},
        {"numbered chunk past size", {Header(0x25, 0, 10)}, Chunk(1, piece), 10},
    };
    for (const Case& c : cases) {
        Brick brick;
        for (const Bytes& command : c.before) ASSERT_EQ(Status(brick, command), 0) << c.what;
        EXPECT_EQ(Status(brick, c.command), c.status) << c.what;
        EXPECT_FALSE(brick.Task(0).has_value()) << c.what;
    }
}

// A new brick accepts downloads, as the other tests rely on; mode operand 0x00 takes that away and
// 0x80 restores it. The one-byte poll of 0x012A shows the same bit through the command interface.
TEST(Brick, NotInPowerModeRefusesDownloadsUntilSetModeOne) {
    Brick brick;
    brick.Execute(Bytes{0x47, 0x00});
    EXPECT_EQ(brick.ReadMemory(Brick::kModeAddress) & Brick::kPowerModeBit, 0);
    EXPECT_EQ(Status(brick, Header(0x25, 0, 5)), 7);
    brick.Execute(Bytes{0x47, 0x80});
    EXPECT_EQ(brick.Execute(Bytes{0x63, 0x2A, 0x01, 0x01}), (Bytes{0x9C, Brick::kPowerModeBit}));
    EXPECT_EQ(Status(brick, Header(0x25, 0, 5)), 0);
}

// With 30 bytes in all and 20 held by task 0, 11 more for task 1 would make 31 and are refused at
// the header. A new task 0 of 30 fits exactly, since the old 20 bytes are not counted.
TEST(Brick, ProgramMemoryCountsOtherBlocksButNotTheOneReplaced) {
    Brick brick;
    brick.SetProgramMemory(30);
    ASSERT_EQ(Status(brick, Header(0x25, 0, 20)), 0);
    ASSERT_EQ(Status(brick, Chunk(0, Code(20, 0))), 0);
    EXPECT_EQ(Status(brick, Header(0x25, 1, 11)), 1);
    EXPECT_EQ(Status(brick, Header(0x25, 0, 30)), 0);  // replaces task 0
}

// Without the delete, the second header would be answered with 5, as a download would still be
// open.
TEST(Brick, DeleteAllEndsAnUnfinishedDownload) {
    Brick brick;
    ASSERT_EQ(Status(brick, Header(0x25, 0, 40)), 0);
    brick.Execute(Bytes{0x40});
    EXPECT_FALSE(brick.Downloading());
    EXPECT_EQ(Status(brick, Header(0x25, 0, 5)), 0);
}

TEST(Brick, TasksDeletedStartedAndStopped) {
    Brick brick;
    // Two tasks are held so that deleting task 0 can be shown to leave task 3 in place.
    for (uint8_t id : {0, 3}) {
        Status(brick, Header(0x25, id, 2));
        Status(brick, Chunk(0, {1, 2}));
    }
    Status(brick, Header(0x35, 1, 1));
    Status(brick, Chunk(0, {9}));
    brick.Execute(Bytes{0x71, 3});
    brick.Execute(Bytes{0x71, 5});  // not held: does not run
    EXPECT_TRUE(brick.Running(3));
    EXPECT_FALSE(brick.Running(5));
    brick.Execute(Bytes{0x81, 3});
    EXPECT_FALSE(brick.Running(3));
    // Task 3 was already stopped by its own command, so task 0 is started to give the stop-all
    // command 0x50 something to stop.
    brick.Execute(Bytes{0x71, 0});
    brick.Execute(Bytes{0x50});
    EXPECT_FALSE(brick.Running(0));
    brick.Execute(Bytes{0x61, 0});
    EXPECT_FALSE(brick.Task(0).has_value());
    EXPECT_TRUE(brick.Task(3).has_value());
    brick.Execute(Bytes{0xC1, 1});
    EXPECT_FALSE(brick.Sub(1).has_value());
    brick.Execute(Bytes{0x40});
    EXPECT_FALSE(brick.Task(3).has_value());
}

// The poll reads 22 bytes from 0x0134, so reply[n] is the byte at 0x0134 + n - 1. Words have their
// low byte first; 0x0203 has two different bytes, which would expose a swap.
TEST(Brick, StatusBlockLayout) {
    Brick brick;
    brick.SetTouch(1, 100);
    brick.SetTouch(2, 0x0203);
    brick.SetLight(999);
    brick.SetBattery(84);
    brick.Execute(Bytes{0x21, 0x81});        // A on
    brick.Execute(Bytes{0x13, 0x01, 2, 5});  // A power 5
    brick.Execute(Bytes{0x21, 0x42});        // B off with brake
    brick.Execute(Bytes{0xE1, 0x42});        // B reverse
    const Bytes reply = brick.Execute(Bytes{0x63, 0x34, 0x01, 0x16});
    ASSERT_EQ(reply.size(), 23u);
    EXPECT_EQ(reply[1] | reply[2] << 8, 100);
    EXPECT_EQ(reply[3] | reply[4] << 8, 0x0203);
    EXPECT_EQ(reply[5] | reply[6] << 8, 999);
    EXPECT_EQ(reply[7], 84);
    // 0x80 for on, 0x08 for forward and 5 for power add up to 0x8D. B never had its power set,
    // which leaves its low three bits at 0.
    EXPECT_EQ(reply[17], 0x8D);  // on, forward, power 5
    EXPECT_EQ(reply[18], 0x40);  // brake, reverse, power 0
}

// The top two bits of the 0xE1 operand choose the direction and the low bits the outputs. Turning
// round ends in reverse because a new brick's outputs start forward. For power, the byte after the
// outputs names the source: 2 a constant, 0 a variable, 4 a random number.
TEST(Brick, DirectionAndPowerFromSources) {
    Brick brick;
    brick.Execute(Bytes{0xE1, 0x01});  // 0: turn round
    EXPECT_EQ(brick.MotorStatus(0) & 0x08, 0);
    brick.Execute(Bytes{0xE1, 0x81});  // 2: forward
    EXPECT_EQ(brick.MotorStatus(0) & 0x08, 0x08);
    brick.Execute(Bytes{0x14, 4, 2, 6, 0});  // var 4 = 6
    brick.Execute(Bytes{0x13, 0x02, 0, 4});  // B power from var 4
    EXPECT_EQ(brick.MotorStatus(1) & 0x07, 6);
    brick.Execute(Bytes{0x13, 0x03, 4, 3});  // random 1..3
    EXPECT_GE(brick.MotorStatus(0) & 0x07, 1);
    EXPECT_LE(brick.MotorStatus(0) & 0x07, 3);
}

// Two-byte operands arrive low byte first: B8 01 is 440, 34 12 is 0x1234 and 01 80 is 0x8001.
TEST(Brick, SoundsEventsAndMessagesRecorded) {
    Brick brick;
    brick.Execute(Bytes{0x51, 3});
    brick.Execute(Bytes{0x23, 0xB8, 0x01, 20});
    brick.Execute(Bytes{0x03, 0x00, 0x34, 0x12});
    brick.Execute(Bytes{0xF7, 9});
    brick.Execute(Bytes{0xD2, 0x01, 0x80});
    EXPECT_EQ(brick.Sounds(), (Bytes{3}));
    ASSERT_EQ(brick.Tones().size(), 1u);
    EXPECT_EQ(brick.Tones()[0].frequency, 440);
    EXPECT_EQ(brick.Events(), (std::vector<uint16_t>{0x1234}));
    EXPECT_EQ(brick.Messages(), (Bytes{9}));
    EXPECT_EQ(brick.RemoteCommands(), (std::vector<uint16_t>{0x8001}));
}

// The reply, 0x9F as the complement of 0x60, must still come back from the very command that
// switches the brick off.
TEST(Brick, TurnOffAnswersThenGoesOff) {
    Brick brick;
    EXPECT_EQ(brick.Execute(Bytes{0x60}), (Bytes{0x9F}));
    EXPECT_FALSE(brick.IsOn());
}

TEST(Brick, DumpListsHeldBlocks) {
    Brick brick;
    Status(brick, Header(0x25, 2, 3, 0x01));
    Status(brick, Chunk(0, {0x0A, 0xFF, 0x00}));
    const std::string dump = brick.Dump();
    // The newlines on both sides make the search match a whole line, so extra text before or after
    // the block's bytes would fail.
    EXPECT_NE(dump.find("\ntask 2 calls 01 size 3: 0a ff 00\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nmode 02\n"), std::string::npos) << dump;
}

}  // namespace
