// The exported list operations of libbytr.so: download sequence, command records, freeing.
#include "bytr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Input records are made the way the library makes them, since it frees them with free.
_bcl* Record(int32_t kind, int32_t id, const Bytes& bytes, uint32_t calls = 0, int32_t reply = 0) {
    auto* record = static_cast<_bcl*>(std::calloc(1, sizeof(_bcl)));
    *record = _bcl{kind, id, static_cast<uint32_t>(bytes.size()), calls, reply, nullptr, nullptr};
    // The extra byte keeps the request above zero, for which malloc may return null, so an empty
    // record also gets a buffer.
    record->data = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    std::memcpy(record->data, bytes.data(), bytes.size());
    return record;
}

// Links the records in the order given and returns the first, or null for an empty list. Freeing
// the head with free_bytecodelist then frees the whole chain.
_bcl* Chain(std::initializer_list<_bcl*> records) {
    _bcl* head = nullptr;
    _bcl** tail = &head;
    for (_bcl* record : records) {
        *tail = record;
        // tail points at the link to be filled next, so the first record needs no special case.
        tail = &record->next;
    }
    return head;
}

// Bytes 200, 201, ...: their sums wrap past 255, so a checksum without modulo shows.
Bytes Block(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The values themselves would wrap from index 56 on; the largest block used here, 45
        // bytes, ends at 244.
        bytes[i] = static_cast<unsigned char>(200 + i);
    }
    return bytes;
}

Bytes DataOf(const _bcl* record) { return Bytes(record->data, record->data + record->size); }

// Builds the expected chunk independently of the library: 0x45, the number and the length with
// their low bytes first, the data, then the sum of the data bytes modulo 256. For the 7-byte
// block, 200 to 206 add up to 1421, which leaves 141.
Bytes Chunk(uint16_t number, const Bytes& block, size_t offset, size_t length) {
    Bytes chunk = {0x45, static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                   static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
    unsigned sum = 0;
    for (size_t i = offset; i < offset + length; ++i) {
        chunk.push_back(block[i]);
        sum += block[i];
    }
    chunk.push_back(static_cast<unsigned char>(sum % 256));
    return chunk;
}

struct SplitCase {
    const char* name;
    int32_t kind;
    int32_t id;
    uint32_t calls;
    size_t size;
    std::vector<Bytes> expected;  // header, then chunks
};

// The header starts with 0x25 for a task or 0x35 for a sub and carries the id, the calls byte and
// the size, low byte first: 45 is 0x2D, 0x00. Chunks count from 1, but the last one is numbered 0.
// The 40-byte block splits evenly and still ends with its second full chunk, with no empty one
// after it.
std::vector<SplitCase> SplitCases() {
    const Bytes b45 = Block(45), b40 = Block(40), b7 = Block(7);
    return {
        {"task of 45 bytes", BCL_TASK, 1, 0x05, 45,
         {{0x25, 0x00, 0x01, 0x05, 0x2D, 0x00}, Chunk(1, b45, 0, 20), Chunk(2, b45, 20, 20),
          Chunk(0, b45, 40, 5)}},
        {"task of 40 bytes", BCL_TASK, 9, 0x00, 40,
         {{0x25, 0x00, 0x09, 0x00, 0x28, 0x00}, Chunk(1, b40, 0, 20), Chunk(0, b40, 20, 20)}},
        {"sub 2 of 7 bytes", BCL_SUB, 2, 0x81, 7,
         {{0x35, 0x00, 0x02, 0x81, 0x07, 0x00}, Chunk(0, b7, 0, 7)}},
    };
}

TEST(SplitTest, BlocksBecomeHeaderAndNumberedChunks) {
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(c.name);
        // The reply size of 7 differs from the 2 expected in every output record, so a value
        // merely copied from the input would show.
        _bcl* input = Record(c.kind, c.id, Block(c.size), c.calls, 7);
        _bcl* output = split_bytecodelist(input, 20);
        const _bcl* record = output;
        for (const Bytes& expected : c.expected) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->kind, BCL_COMMAND);
            EXPECT_EQ(record->id, -1);
            // The calls of the block travel inside the header bytes, so the field of the command
            // record stays 0.
            EXPECT_EQ(record->calls, 0u);
            EXPECT_EQ(record->replySize, 2);
            EXPECT_EQ(record->size, expected.size());
            EXPECT_EQ(DataOf(record), expected);
            record = record->next;
        }
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(DataOf(input), Block(c.size));  // input untouched
        EXPECT_EQ(input->next, nullptr);
        free_bytecodelist(output);
        free_bytecodelist(input);
    }
}

// A command passes through with its own reply size, 1, rather than the 2 of generated records, and
// the info and message records leave nothing behind. The sub of one byte still needs a header and
// a chunk, whose checksum equals its single byte, 0x0A.
TEST(SplitTest, CommandsAreCopiedAndOtherKindsSkipped) {
    _bcl* input = Chain({Record(BCL_COMMAND, -1, {0x13, 0x02}, 0, 1), Record(BCL_INFO, 0, {'o', 0}),
                         Record(BCL_SUB, 0, {0x0A}), Record(BCL_MESSAGE, -5, {'e', 0})});
    _bcl* output = split_bytecodelist(input, 20);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->kind, BCL_COMMAND);
    EXPECT_EQ(output->replySize, 1);
    EXPECT_EQ(DataOf(output), (Bytes{0x13, 0x02}));
    // The copy has its own buffer; a shared one would be freed twice by the two calls at the end.
    EXPECT_NE(output->data, input->data);
    ASSERT_NE(output->next, nullptr);
    EXPECT_EQ(DataOf(output->next), (Bytes{0x35, 0x00, 0x00, 0x00, 0x01, 0x00}));
    ASSERT_NE(output->next->next, nullptr);
    EXPECT_EQ(DataOf(output->next->next), (Bytes{0x45, 0, 0, 1, 0, 0x0A, 0x0A}));
    EXPECT_EQ(output->next->next->next, nullptr);
    free_bytecodelist(output);
    free_bytecodelist(input);
}

TEST(SplitTest, NothingToSplitGivesNull) {
    EXPECT_EQ(split_bytecodelist(nullptr, 20), nullptr);
    _bcl* input = Record(BCL_TASK, 0, Block(3));
    EXPECT_EQ(split_bytecodelist(input, 0), nullptr);  // a chunk size of 0 cannot cut a block
    free_bytecodelist(input);
}

// Commands stand between records of other kinds, so the test shows both that those are dropped and
// that the order of the commands survives.
TEST(ConvertTest, OnlyCommandRecordsBecomeCommandRecords) {
    _bcl* input = Chain({Record(BCL_TASK, 1, Block(4)), Record(BCL_COMMAND, -1, {0x10}, 0, 1),
                         Record(BCL_INFO, 0, {'x', 0}), Record(BCL_COMMAND, -1, {0x51, 0x03}, 0, 0),
                         Record(BCL_MESSAGE, -1, {'y', 0})});
    KRN_COMMANDRECORD* list = convert_bytecodelist(input);
    ASSERT_NE(list, nullptr);
    struct Expected {
        Bytes command;
        uint32_t reply;
    };
    const Expected expected[] = {{{0x10}, 1}, {{0x51, 0x03}, 0}};
    const KRN_COMMANDRECORD* record = list;
    // Starts at the second input record, the first command; the task before it has no counterpart
    // in the result.
    const _bcl* source = input->next;
    for (const Expected& e : expected) {
        ASSERT_NE(record, nullptr);
        // Compares four bytes without counting on a terminating NUL in the tag.
        EXPECT_EQ(std::memcmp(record->tag, "BYTR", 4), 0);
        EXPECT_EQ(record->commandLength, e.command.size());
        EXPECT_EQ(Bytes(record->command, record->command + record->commandLength), e.command);
        EXPECT_NE(record->command, source->data);
        EXPECT_EQ(record->replyCapacity, e.reply);
        EXPECT_EQ(record->replyExpected, e.reply);
        EXPECT_EQ(record->replyReceived, 0u);
        // The reply buffer must start zeroed, as nothing has been received yet; for the command
        // without a reply the loop does not run.
        for (uint32_t i = 0; i < e.reply; ++i) {
            EXPECT_EQ(record->reply[i], 0);
        }
        record = record->next;
        // Steps over the info record to the next command. After the last command it passes the
        // message record and becomes null, which is not read because the loop ends there.
        source = source->next->next;
    }
    EXPECT_EQ(record, nullptr);
    free_krncommandrecordlist(list);
    free_bytecodelist(input);
}

// A list without commands and a null list give the same null result, so a caller cannot tell them
// apart by it.
TEST(ConvertTest, ListWithoutCommandsGivesNull) {
    _bcl* input = Chain({Record(BCL_TASK, 1, Block(4)), Record(BCL_MESSAGE, -1, {'y', 0})});
    EXPECT_EQ(convert_bytecodelist(input), nullptr);
    EXPECT_EQ(convert_bytecodelist(nullptr), nullptr);
    free_bytecodelist(input);
}

// Feeds the result of one operation to the other: 45 bytes in chunks of 20 give a header and three
// chunks, so four records must match in order.
TEST(ConvertTest, SplitSequenceConvertsRecordForRecord) {
    _bcl* block = Record(BCL_TASK, 3, Block(45));
    _bcl* split = split_bytecodelist(block, 20);
    KRN_COMMANDRECORD* list = convert_bytecodelist(split);
    const _bcl* from = split;
    for (const KRN_COMMANDRECORD* record = list; record != nullptr; record = record->next) {
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(Bytes(record->command, record->command + record->commandLength), DataOf(from));
        EXPECT_EQ(record->replyExpected, 2u);
        from = from->next;
    }
    // Null here shows that no split record was left over; the assertion inside the loop covers the
    // opposite case of too many converted ones.
    EXPECT_EQ(from, nullptr);
    // The three lists own separate memory, so each is freed by itself, and the command records
    // need their own function.
    free_krncommandrecordlist(list);
    free_bytecodelist(split);
    free_bytecodelist(block);
}

}  // namespace
