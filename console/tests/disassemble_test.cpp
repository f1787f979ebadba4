// The disassembler against the table: decoding worked cases, refusing bytes that no source
// can produce, and the round trip (assemble, disassemble, assemble again to the same bytes)
// over the examples, the assembler's golden cases and a generated corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "blt.h"
#include "bytr.h"
#include "disassemble.h"
#include "registry.h"
#include "streams.h"

namespace {

using disasm::Block;
using disasm::BlockKind;

// Holds the blocks in the disassembler's own type, so what the assembler made can be passed to
// Disassemble and compared with a second assembly without conversion.
struct Assembled {
    // Stricter than the result of translate: a warning clears it too.
    bool clean = false;
    std::vector<Block> blocks;
    std::string messages;
};

// The reader must be open already, and closing it stays with the caller. Both lists that translate
// hands back are copied into the result and freed here, so nothing returned points into them.
Assembled Collect(IReader& reader) {
    CFileRegistry registry;
    CFileWriter writer(stderr);
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    Assembled out;
    out.clean = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages) == 0;
    for (const _bcl* m = messages; m; m = m->next) {
        // The message bytes are appended as a C string, so this relies on each one ending in a
        // zero byte.
        out.messages += reinterpret_cast<const char*>(m->data);
        // Any record other than a plain message, such as a warning or an error, makes the result
        // unclean, and no later record can set it back.
        out.clean = out.clean && m->kind != BCL_MESSAGE;
    }
    for (const _bcl* b = blocks; b; b = b->next) {
        // Whatever is neither a task nor a subroutine is taken as a direct command.
        const BlockKind kind = b->kind == BCL_TASK ? BlockKind::TASK : b->kind == BCL_SUB ? BlockKind::SUB : BlockKind::COMMAND;
        out.blocks.push_back({kind, b->id, std::vector<uint8_t>(b->data, b->data + b->size), 0});
    }
    // The vectors above own copies of the bytes by now; freeing earlier would leave b->data
    // dangling while it is read.
    free_bytecodelist(blocks);
    free_bytecodelist(messages);
    return out;
}

// The fixed name stands in for a file name. Collect reads to the end before this returns, so text
// only has to outlive the call.
Assembled AssembleText(const std::string& text) {
    CMemoryReader reader;
    reader.SetName("generated.asm");
    reader.Open(text.c_str());
    return Collect(reader);
}

// Disassembles blocks and assembles the source again; the blocks must come back unchanged.
void ExpectRoundTrip(const std::vector<Block>& blocks, const std::string& origin) {
    std::vector<std::string> errors;
    const std::string source = disasm::Disassemble(*pvimboblt, blocks, errors);
    // A failed ASSERT leaves only this function, so a caller that must stop has to ask for the
    // failure itself. The text after it is evaluated only on failure, which is why front() is not
    // reached with an empty list.
    ASSERT_TRUE(errors.empty()) << origin << ": " << errors.front();
    const Assembled again = AssembleText(source);
    ASSERT_TRUE(again.clean) << origin << "\n" << source << again.messages;
    // The loop below indexes both lists with one counter, so the sizes have to agree first.
    ASSERT_EQ(again.blocks.size(), blocks.size()) << origin << "\n" << source;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(again.blocks[i].kind, blocks[i].kind) << origin;
        EXPECT_EQ(again.blocks[i].id, blocks[i].id) << origin;
        ASSERT_EQ(again.blocks[i].bytes, blocks[i].bytes) << origin << "\n" << source;
    }
}

// Puts the source or the first error into one string, so a table of cases can compare either with
// a single check. The prefix keeps an error from passing as source.
std::string Disassembled(BlockKind kind, int32_t id, std::vector<uint8_t> bytes) {
    std::vector<std::string> errors;
    const std::string source = disasm::Disassemble(*pvimboblt, {{kind, id, std::move(bytes), 0}}, errors);
    return errors.empty() ? source : "error: " + errors.front();
}

TEST(Disassemble, WorkedCasesPrintTheSourceTheyCameFrom) {
    // Values of two bytes have the low byte first: FE FF is 0xFFFE, which setv shows as - 2, and
    // B8 01 is 0x01B8, the 440 of playt.
    struct Case {
        BlockKind kind;
        int32_t id;
        std::vector<uint8_t> bytes;
        const char* source;
    } cases[] = {
        // Program rows, signed constants and a source-selected value.
        {BlockKind::TASK, 1, {0x13, 0x03, 0x02, 0x07, 0x14, 0x05, 0x02, 0xFE, 0xFF},
         "task 1\n    pwr 3, 2, 7\n    setv 5, 2, - 2\nendt\n"},
        // Two fields in one byte; the field order of the row, not of the bits.
        {BlockKind::SUB, 2, {0x21, 0x47, 0xF6}, "sub 2\n    out 1, 7\n    rets\nends\n"},
        // Backward and forward jumps become labels, also one at the block's end.
        {BlockKind::TASK, 0, {0x51, 0x01, 0x27, 0x83, 0x27, 0x01}, "task 0\nL0:\n    plays 1\n    jmp L0\n    jmp L6\nL6:\nendt\n"},
        // A distance into the middle of a statement stays a number.
        {BlockKind::TASK, 0, {0x14, 0x00, 0x02, 0x01, 0x00, 0x27, 0x84}, "task 0\n    setv 0, 2, 1\n    jmp - 3\nendt\n"},
        // The direct row of a pair, raw bytes and brick addresses in hex.
        {BlockKind::COMMAND, -1, {0x63, 0x2A, 0x01, 0x01}, "pollm 0x012A, 1\n"},
        {BlockKind::COMMAND, -1, {0xA5, 0x01, 0x02, 0x03, 0x04, 0xFF}, "boot 0x01, 0x02, 0x03, 0x04, 0xFF\n"},
        {BlockKind::COMMAND, -1, {0x23, 0xB8, 0x01, 0x32}, "playt 440, 50\n"},
        // The forward distance of chk, from its field in byte 6.
        {BlockKind::TASK, 3, {0x85, 0x89, 0x00, 0x01, 0x00, 0x03, 0x01, 0xF6}, "task 3\n    chk 9, 1, 2, 0, 3, L7\nL7:\n    rets\nendt\n"},
    };
    for (const Case& c : cases) {
        // Jump distances count from the byte that holds them. In the label case 83 at offset 3
        // means 3 back, to 0, and 01 at offset 5 means 1 forward, to 6. In the next case 84 at
        // offset 6 leads to 2, inside the setv; source counts from the statement's start at 5,
        // hence jmp - 3.
        EXPECT_EQ(Disassembled(c.kind, c.id, c.bytes), c.source);
    }
}

TEST(Disassemble, BytesNoSourceProducesAreRefusedWithTheReason) {
    // The offset in an error is where the offending statement starts: after the two bytes of plays
    // 1 the zero byte is at 2, while a setv cut short is reported at its own start.
    struct Case {
        BlockKind kind;
        int32_t id;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {BlockKind::TASK, 0, {0x51, 0x01, 0x00}, "error: task 0: offset 2: byte 0x00 is no opcode"},
        {BlockKind::TASK, 0, {0x14, 0x00, 0x02}, "error: task 0: offset 0: the block ends inside a 'setv' of 5 bytes"},
        {BlockKind::TASK, 0, {0x10}, "error: task 0: offset 0: 'ping' (0x10) cannot stand in a task"},
        {BlockKind::COMMAND, -1, {0xF6}, "error: command: offset 0: 'rets' (0xF6) cannot stand as a direct command"},
        {BlockKind::TASK, 0, {0x43, 0x02, 0x00, 0x00},
         "error: task 0: offset 0: 'wait' cannot be written in source: Value is below valid range (parameter 1)"},
        {BlockKind::TASK, 0, {0x03, 0x01, 0x05, 0x00}, "error: task 0: offset 0: 'event' has bits set that none of its fields holds"},
        // The direction bit with distance 0: a distance that the table refuses to pack.
        {BlockKind::TASK, 0, {0x27, 0x80}, "error: task 0: offset 0: 'jmp' has bits set that none of its fields holds"},
        {BlockKind::COMMAND, -1, {0x10, 0x10}, "error: command: a direct command holds one statement, these bytes hold 2"},
        {BlockKind::TASK, 6, {0xF6}, "error: task 6: the table numbers them 0 to 5"},
        {BlockKind::SUB, 0, {}, "error: sub 0: a block without statements cannot be written in source"},
    };
    for (const Case& c : cases) {
        // The exact text is compared because one block could be refused for several reasons, and
        // the case is meant to hit one of them.
        EXPECT_EQ(Disassembled(c.kind, c.id, c.bytes), c.error);
    }
}

TEST(Disassemble, ReadsBytrBlockLinesAndSimulatorDumps) {
    // Mixes assembler messages, a line with a carriage return, and the two orders in which size
    // and calls can stand. Lines that do not begin with a block word have to be skipped without an
    // error.
    const std::string text =
        "-> prog.asm\n"
        "Success: Task  1 assembled in 4 bytes\n"
        "task 1 size 4 calls 0x04: 17 02 51 03\r\n"
        "command -1 size 1 calls 0x00: 10\n"
        "on 1\n"
        "sub 2 calls 00 size 1: f6\n"
        "running 1\n";
    std::vector<Block> blocks;
    std::string error;
    ASSERT_TRUE(disasm::ParseBlockLines(text, blocks, error)) << error;
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].kind, BlockKind::TASK);
    EXPECT_EQ(blocks[0].id, 1);
    EXPECT_EQ(blocks[0].bytes, (std::vector<uint8_t>{0x17, 0x02, 0x51, 0x03}));
    EXPECT_EQ(blocks[0].line, 3);
    EXPECT_EQ(blocks[1].kind, BlockKind::COMMAND);
    EXPECT_EQ(blocks[2].kind, BlockKind::SUB);
    EXPECT_EQ(blocks[2].id, 2);
    EXPECT_EQ(blocks[2].bytes, std::vector<uint8_t>{0xF6});

    // Each of these begins like a block line, so it must be refused and not skipped as a message
    // would be. A byte has to be a whole hex word of at most FF, which rules out both f6g and 100.
    const struct {
        const char* line;
        const char* error;
    } bad[] = {
        {"task 1\n", "1: a block line needs ':' before its bytes"},
        {"task x size 1: f6\n", "1: 'x' is no block number"},
        {"sub 1 size 2: f6\n", "1: size 2, but 1 bytes follow"},
        {"sub 1 size 1: f6g\n", "1: 'f6g' is no byte"},
        {"sub 1 size 1: 100\n", "1: '100' is no byte"},
        {"sub 1 weight 1: f6\n", "1: unknown word 'weight' before ':'"},
    };
    for (const auto& b : bad) {
        // Keeps blocks of an earlier line from carrying over into the next call.
        blocks.clear();
        EXPECT_FALSE(disasm::ParseBlockLines(b.line, blocks, error)) << b.line;
        EXPECT_EQ(error, b.error);
    }
}

// Every example and every golden case of the assembler that yields blocks.
TEST(Disassemble, ExamplesAndGoldenCasesRoundTrip) {
    const std::filesystem::path root = VIMBO_SOURCE_DIR;
    size_t checked = 0;
    for (const char* folder : {"examples", "kernel/tests/cases"}) {
        // Lets the sources find their includes whatever directory the test is started from; the
        // last argument replaces the value left by the previous folder.
        setenv("VIMBO_INCLUDE", (root / folder).c_str(), 1);
        for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
            if (entry.path().extension() != ".asm") {
                continue;
            }
            CTextFileReader reader;
            ASSERT_TRUE(reader.Open(entry.path().c_str()));
            const Assembled assembled = Collect(reader);
            reader.Close();
            // A case that does not assemble cleanly is no failure here; one without blocks just
            // has nothing to take apart.
            if (!assembled.blocks.empty()) {
                ExpectRoundTrip(assembled.blocks, entry.path().string());
                ++checked;
            }
        }
    }
    // The environment belongs to the whole process, so a value left here would reach tests that
    // run later.
    unsetenv("VIMBO_INCLUDE");
    // Without a lower limit, folders holding no usable source would let the test pass with nothing
    // checked.
    EXPECT_GE(checked, 3u) << "the examples were not found";
}

// Random programs that use every row in every mode it has, with values from anywhere in
// their ranges and jumps to labels and to plain distances.
class ProgramGenerator {
public:
    // One seed gives one sequence of programs, so a failure comes back on the next run. The table
    // must have rows for both modes, since both lists are drawn from later.
    explicit ProgramGenerator(uint32_t seed) : m_random(seed) {
        for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
            const BltCommand* row = pvimboblt->commands[i];
            for (uint32_t mode : {BLT_MODE_PROGRAM, BLT_MODE_DIRECT}) {
                if (row->modes & mode) {
                    // A row allowed in both modes is entered twice, once per mode, so each of its
                    // forms gets its turn as the forced one.
                    m_rows.push_back({row, mode});
                    (mode == BLT_MODE_PROGRAM ? m_program : m_direct).push_back(row);
                }
            }
        }
    }

    size_t RowModes() const { return m_rows.size(); }

    // Program n holds row-and-mode n (modulo their number) and a few random blocks.
    std::string Program(size_t n) {
        // The remainder walks through the pairs in order, so as many calls as there are pairs
        // cover them all once.
        const auto [forced, mode] = m_rows[n % m_rows.size()];
        std::string text;
        const int blocks = Between(1, 3);
        const int forcedAt = Between(0, blocks - 1);
        for (int b = 0; b < blocks; ++b) {
            const BltCommand* must = b == forcedAt ? forced : nullptr;
            // The forced row dictates the kind of its block; of the other blocks about one in four
            // is a direct command.
            const bool direct = must != nullptr ? mode == BLT_MODE_DIRECT : Between(0, 3) == 0;
            // A direct command stands alone with no labels around it, so it gets an empty list of
            // boundaries and its jumps are written as numbers.
            text += direct ? Statement(must != nullptr ? must : Pick(m_direct), 0, {}) + "\n" : Structure(must);
        }
        return text;
    }

private:
    // Both ends are included, and low must not exceed high. Pick therefore needs a list that is
    // not empty.
    int32_t Between(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(m_random); }
    const BltCommand* Pick(const std::vector<const BltCommand*>& rows) {
        return rows[static_cast<size_t>(Between(0, static_cast<int32_t>(rows.size()) - 1))];
    }

    static std::string Number(int32_t value) {
        // Writes the sign apart from the digits, as the disassembler does. Widening to 64 bits
        // first keeps the negation of the smallest int32_t from overflowing.
        return value < 0 ? "- " + std::to_string(-static_cast<int64_t>(value)) : std::to_string(value);
    }

    std::string Structure(const BltCommand* must) {
        const bool task = Between(0, 1) == 0;
        std::vector<const BltCommand*> rows(static_cast<size_t>(Between(1, 8)));
        for (auto& row : rows) {
            row = Pick(m_program);
        }
        if (must != nullptr) {
            // Replaces one of the random rows, so the forced row is in the block whatever was
            // drawn.
            rows[static_cast<size_t>(Between(0, static_cast<int32_t>(rows.size()) - 1))] = must;
        }
        // One entry more than there are rows: lengths of 5, 3 and 2 give 0, 5, 8 and 10, the last
        // being the end of the block.
        std::vector<uint32_t> offsets;
        uint32_t size = 0;
        for (const BltCommand* row : rows) {
            offsets.push_back(size);
            size += static_cast<uint32_t>(row->length);
        }
        offsets.push_back(size);

        std::string text = (task ? "task " + std::to_string(Between(0, 5)) : "sub " + std::to_string(Between(0, 2))) + "\n";
        // Runs one step past the last row to put a label at the block's end too, since a jump may
        // lead there.
        for (size_t i = 0; i <= rows.size(); ++i) {
            text += "lbl_" + std::to_string(offsets[i]) + ":";  // every boundary may be jumped to
            text += i < rows.size() ? Statement(rows[i], offsets[i], offsets) + "\n" : "\n";
        }
        return text + (task ? "endt\n" : "ends\n");
    }

    std::string Statement(const BltCommand* row, uint32_t offset, const std::vector<uint32_t>& boundaries) {
        std::string text = std::string(" ") + row->mnemonic;
        // Starts at 1 because parameter 0 is not written as an operand.
        for (uint32_t i = 1; i < row->paramCount; ++i) {
            const BltParameter& field = *row->params[i];
            text += i == 1 ? " " : ", ";
            if (field.flags & BLT_PARAM_SOURCE) {
                const BltParameter& selected = *row->params[i + 1];
                // The range is drawn first and supplies the source number as well, so the value
                // that follows is always legal for that source. Drawing the two separately could
                // produce pairs the assembler rejects.
                const BltRange& range = *selected.ranges[Between(0, selected.rangeCount - 1)];
                text += std::to_string(range.source) + ", " + Number(Between(range.min, range.max));
                // The selected value was written together with its source, so its parameter must
                // not be visited again.
                ++i;
            } else if (field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) {
                text += Address(field, offset, boundaries);
            } else {
                text += Number(Between(field.ranges[0]->min, field.ranges[0]->max));
            }
        }
        return text;
    }

    // A label when one lies within the field's reach, else a distance the field can hold.
    std::string Address(const BltParameter& field, uint32_t offset, const std::vector<uint32_t>& boundaries) {
        // The field's byte within its statement, from which distances count: 1 for jmp and 6 for
        // chk.
        const int32_t fieldByte = static_cast<int32_t>(field.bitOffset / 8);
        // The packing of signed distances holds no -128 or -32768.
        const int32_t low = field.ranges[0]->min + ((field.flags & BLT_PARAM_SIGNED_RELATIVE) ? 1 : 0);
        const int32_t high = field.ranges[0]->max;
        if (!boundaries.empty() && Between(0, 3) != 0) {
            const uint32_t target = boundaries[static_cast<size_t>(Between(0, static_cast<int32_t>(boundaries.size()) - 1))];
            // For a jmp at offset 4 and a label at 6 this is 6 - 4 - 1 = 1, the number the field
            // will hold.
            const int32_t distance = static_cast<int32_t>(target) - static_cast<int32_t>(offset) - fieldByte;
            // A label out of reach would make the program fail to assemble, so such a draw falls
            // through to a plain distance.
            if (distance >= low && distance <= high) {
                return "lbl_" + std::to_string(target);
            }
        }
        // Source counts from the start of the statement and the field from its own byte, so the
        // offset is added back: a field value of -4 in a jmp is written as - 3.
        return Number(Between(low, high) + fieldByte);
    }

    // Shared by all draws, so a program depends on those made before it. Adding or removing a draw
    // changes the programs that follow, and program n cannot be made alone.
    std::mt19937 m_random;
    std::vector<std::pair<const BltCommand*, uint32_t>> m_rows;
    std::vector<const BltCommand*> m_program;
    std::vector<const BltCommand*> m_direct;
};

TEST(Disassemble, GeneratedProgramsRoundTrip) {
    ProgramGenerator generator(20261218);
    constexpr size_t kPrograms = 10000;
    // With fewer programs than pairs of row and mode, some pairs would never be forced.
    ASSERT_GE(kPrograms, generator.RowModes());
    for (size_t n = 0; n < kPrograms; ++n) {
        const std::string program = generator.Program(n);
        const Assembled assembled = AssembleText(program);
        // The generator promises valid source, so a rejected program is a failure in itself and
        // not a case to skip.
        ASSERT_TRUE(assembled.clean) << program << assembled.messages;
        ExpectRoundTrip(assembled.blocks, program);
        // A failed ASSERT inside ExpectRoundTrip does not end this loop, so it is checked here;
        // stopping at the first bad program avoids a flood of reports.
        if (HasFatalFailure() || HasFailure()) {
            return;
        }
    }
}

}  // namespace
