// The brick's table checked as data: the exports, the facts the other subsystems rely on, the
// shape of every row, and a walk over every field of every row at and beyond its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blt.h"
#include "encode_helpers.h"

namespace {

// Copies the row pointers in table order, so index i here is commands[i]. The pair test depends on
// that order to tell which of two rows comes first.
std::vector<const BltCommand*> Rows() {
    return {pvimboblt->commands, pvimboblt->commands + pvimboblt->commandCount};
}

// A plain, case-sensitive substring search; both arguments must be non-null C strings.
bool HasText(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

TEST(Exports, OneTableBuildFiftySix) {
    // ASSERT rather than EXPECT, because the checks below dereference the pointer and must not run
    // when it is null.
    ASSERT_NE(pvimboblt, nullptr);
    EXPECT_EQ(GetBlt(), pvimboblt);
    EXPECT_EQ(GetBuild(), 56);
    EXPECT_STREQ(pvimboblt->name, "vimbo");
    EXPECT_EQ(pvimboblt->taskCount, 6);
    EXPECT_EQ(pvimboblt->subCount, 3);
    EXPECT_EQ(pvimboblt->maxTransferSize, 20);
    EXPECT_EQ(pvimboblt->reserved1, 200);
    EXPECT_EQ(pvimboblt->reserved2, 1);
    EXPECT_EQ(pvimboblt->commandCount, 89u);
}

// Counts distinct pointers and distinct names side by side. Each object has one name, so equal
// totals mean that no two objects share a name; a duplicated definition would push the pointer
// count above the name count.
TEST(TableFacts, SharedObjectsAndDistinctKeys) {
    std::set<const BltParameter*> fields;
    std::set<const BltRange*> ranges;
    // These sets hold std::string, so names are compared by their text and not by the address of
    // the literal.
    std::set<std::string> fieldNames, rangeNames, mnemonics;
    std::set<int32_t> opcodes;
    for (const BltCommand* row : Rows()) {
        mnemonics.insert(row->mnemonic);
        opcodes.insert(row->opcode);
        for (uint32_t i = 0; i < row->paramCount; ++i) {
            const BltParameter* field = row->params[i];
            fields.insert(field);
            fieldNames.insert(field->name);
            for (int32_t r = 0; r < field->rangeCount; ++r) {
                ranges.insert(field->ranges[r]);
                rangeNames.insert(field->ranges[r]->name);
            }
        }
    }
    EXPECT_EQ(fields.size(), 76u);
    EXPECT_EQ(fieldNames.size(), 76u) << "one object per field name";
    EXPECT_EQ(ranges.size(), 58u);
    EXPECT_EQ(rangeNames.size(), 58u) << "one object per range name";
    // 89 rows give 66 mnemonics: 20 are repeated by the program/direct pairs, and "delt", "stop"
    // and "dels" each appear twice with different operand counts.
    EXPECT_EQ(mnemonics.size(), 66u);
    // The two rows of a pair share their opcode, so 89 rows less 20 leave 69 distinct opcodes. A
    // new row changes this total unless it reuses an opcode.
    EXPECT_EQ(opcodes.size(), 69u);
    EXPECT_EQ(*opcodes.begin(), 0x02);
    EXPECT_EQ(*opcodes.rbegin(), 0xF7);
}

// Compares every two rows once, the earlier one as a. Rows count as a pair when both mnemonic and
// parameter count agree, and they must then match in name, opcode, length and reply size while
// differing in mode.
TEST(TableFacts, TwentyProgramDirectPairsProgramFirst) {
    const std::vector<const BltCommand*> rows = Rows();
    std::set<std::string> paired;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = i + 1; j < rows.size(); ++j) {
            const BltCommand* a = rows[i];
            const BltCommand* b = rows[j];
            // The parameter count keeps overloads apart: "delt" without an operand and "delt" with
            // one share a mnemonic but are not a pair.
            if (std::strcmp(a->mnemonic, b->mnemonic) != 0 || a->paramCount != b->paramCount) continue;
            SCOPED_TRACE(a->mnemonic);
            EXPECT_EQ(a->modes, BLT_MODE_PROGRAM) << "the program row comes first";
            EXPECT_EQ(b->modes, BLT_MODE_DIRECT);
            EXPECT_STREQ(a->name, b->name);
            EXPECT_EQ(a->opcode, b->opcode);
            EXPECT_EQ(a->length, b->length);
            EXPECT_STREQ(a->replySize, b->replySize);
            // IsEqual must return 0 for the pair even though mnemonic, name, opcode, length and
            // reply size all agree.
            EXPECT_EQ(a->IsEqual(b), 0);
            for (uint32_t k = 0; k < a->paramCount; ++k) {
                // The name fragments guard against swapped fields: a program row may not use a
                // field with "_i_" in its name, nor a direct row one with "_d_".
                EXPECT_FALSE(HasText(a->params[k]->name, "_i_")) << a->params[k]->name;
                EXPECT_FALSE(HasText(b->params[k]->name, "_d_")) << b->params[k]->name;
            }
            paired.insert(a->mnemonic);
        }
    }
    const std::set<std::string> expected = {"playv", "vll",  "pwr",  "setfb", "gpwr", "lsut", "lslt",
                                            "lsh",   "lsbt", "setv", "sumv",  "subv", "divv", "mulv",
                                            "sgnv",  "absv", "andv", "orv",   "tmrs", "cnts"};
    // Comparing whole sets reports a pair that has gone missing as well as one that was not
    // expected.
    EXPECT_EQ(paired, expected);
}

TEST(TableFacts, ModesAndReplySizes) {
    std::map<std::string, int32_t> replies;
    for (const BltCommand* row : Rows()) {
        SCOPED_TRACE(row->mnemonic);
        EXPECT_TRUE(row->modes == BLT_MODE_PROGRAM || row->modes == BLT_MODE_DIRECT ||
                    row->modes == (BLT_MODE_PROGRAM | BLT_MODE_DIRECT));
        // Rows whose reply size text is exactly "1" are left out, so the map lists just the
        // exceptions. ReplySize gets no values here, which means a size that depends on an operand
        // cannot come out as its real number.
        if (std::strcmp(row->replySize, "1") != 0) replies[row->mnemonic] = row->ReplySize(0, nullptr);
    }
    // "pollm" needs its size operand, so without values it cannot be evaluated.
    const std::map<std::string, int32_t> expected = {
        {"pollm", 0}, {"boot", 26}, {"pollp", 9}, {"remote", 0}, {"msgs", 0}};
    // The zeros differ in meaning: "remote" and "msgs" also give 0 when encoded with operands,
    // while "pollm" gives 2 for the operands 256 and 1 in the row cases below.
    EXPECT_EQ(replies, expected);
}

// The source byte the brick reads for each selected range; the field walk takes a range's
// source from the range itself, so a mistyped number would pass it unseen.
TEST(TableFacts, EverySelectedRangeCarriesItsSourceNumber) {
    const std::map<std::string, int32_t> expected = {
        {"var_d", 0},       {"var_i", 0},       {"timer", 1},       {"cst", 2},
        {"setv_cst", 2},    {"knm_cst", 2},     {"vll_cst", 2},     {"power_cst", 2},
        {"wait_cst", 2},    {"setfb_cst", 2},   {"eventl_cst", 2},  {"setl_cst", 2},
        {"setbt_cst", 2},   {"bitm_cst", 2},    {"limit_cst", 2},   {"out_status", 3},
        {"rnd", 4},         {"power_rnd", 4},   {"sensor_val", 9},  {"touch_type", 10},
        {"sensor_raw", 12}, {"knm", 15},        {"out_setup", 17},  {"sa_setup", 18},
        {"counter", 21},    {"event", 23},      {"soundfb", 24}};
    // Starts at parameter 1 so that i - 1 is valid, and collects ranges only from a field that
    // directly follows a selector. A range used by several fields is written repeatedly under one
    // key, which is harmless because range names are unique to one object.
    std::map<std::string, int32_t> seen;
    for (const BltCommand* row : Rows())
        for (uint32_t i = 1; i < row->paramCount; ++i)
            if (row->params[i - 1]->flags & BLT_PARAM_SOURCE)
                for (int32_t r = 0; r < row->params[i]->rangeCount; ++r)
                    seen[row->params[i]->ranges[r]->name] = row->params[i]->ranges[r]->source;
    EXPECT_EQ(seen, expected);
}

// Every row: the opcode field first, every field inside the row's bytes, no two fields on
// one bit, each selector followed by a field with a range per source and every other field
// with exactly one range.
TEST(TableShape, EveryRowIsWellFormed) {
    // Taken from the first row and compared by address, so a row with its own identical copy of
    // the opcode field still fails.
    const BltParameter* opcodeField = pvimboblt->commands[0]->params[0];
    for (const BltCommand* row : Rows()) {
        SCOPED_TRACE(std::string(row->name) + " " + row->mnemonic);
        EXPECT_EQ(row->mnemonicLength, std::strlen(row->mnemonic));
        EXPECT_GE(row->length, 1);
        // The limit of 8 bytes also lets the overlap check hold a whole command in one 64-bit
        // mask, one bit for each bit of the row.
        EXPECT_LE(row->length, 8);
        ASSERT_GE(row->paramCount, 1u);
        EXPECT_EQ(row->params[0], opcodeField) << "one shared opcode field";
        uint64_t used = 0;
        for (uint32_t i = 0; i < row->paramCount; ++i) {
            const BltParameter* field = row->params[i];
            ASSERT_NE(field, nullptr);
            SCOPED_TRACE(field->name);
            EXPECT_GE(field->width, 1u);
            // Must stop the test on failure, since the shifts below rely on the field lying inside
            // the row.
            ASSERT_LE(field->bitOffset + field->width, static_cast<uint32_t>(row->length) * 8);
            // Sets one bit for each bit the field occupies: a width of 8 at offset 8 gives 0xFF00.
            // ANDing this with the bits used so far exposes an overlap.
            uint64_t bits = ((uint64_t{1} << field->width) - 1) << field->bitOffset;
            EXPECT_EQ(used & bits, 0u) << "overlaps an earlier field";
            used |= bits;
            ASSERT_GE(field->rangeCount, 1);
            for (int32_t r = 0; r < field->rangeCount; ++r) ASSERT_NE(field->ranges[r], nullptr);

            bool selected = i > 0 && (row->params[i - 1]->flags & BLT_PARAM_SOURCE);
            if (field->flags & BLT_PARAM_SOURCE) {
                // Fatal because the next line reads params[i + 1], which would run off the end if
                // the selector were the last field.
                ASSERT_LT(i + 1, row->paramCount) << "a selector needs a field after it";
                EXPECT_GE(row->params[i + 1]->rangeCount, 2);
                EXPECT_STREQ(field->ranges[0]->name, "source");
                // The selector flag must stand alone; a selector carries no value or relative flag
                // as well.
                EXPECT_EQ(field->flags, BLT_PARAM_SOURCE);
            } else {
                EXPECT_NE(field->flags & BLT_PARAM_VALUE, 0u);
            }
            if (selected) {
                // Two ranges with the same source would make the choice ambiguous, and a lookup
                // that takes the first match, as RangeFor does, would never reach the second.
                std::set<int32_t> sources;
                for (int32_t r = 0; r < field->rangeCount; ++r) sources.insert(field->ranges[r]->source);
                EXPECT_EQ(sources.size(), static_cast<size_t>(field->rangeCount)) << "one range per source";
            } else {
                EXPECT_EQ(field->rangeCount, 1);
            }
        }
        // Together with the overlap check, this shows that all eight bits of byte 0 are claimed,
        // each exactly once.
        EXPECT_EQ(used & 0xFF, 0xFFu) << "byte 0 is the opcode";
    }
}

// Each row once, with operands that tell its fields apart, and the bytes worked out by hand
// from the documented layouts: catches a mistyped opcode, width, offset or field order.
TEST(TableRows, EveryRowPacksItsDocumentedBytes) {
    constexpr uint32_t P = BLT_MODE_PROGRAM;
    constexpr uint32_t D = BLT_MODE_DIRECT;
    const struct {
        // Counts from 1, so the table entry is commands[row - 1]. FieldCase::row, further down,
        // counts from 0.
        uint32_t row;
        const char* mnemonic;
        uint32_t mode;
        // Leaves out the opcode, which is why the lookup below adds one to the size. The order is
        // that of the parameters, not of the bytes: in "chk" the second operand, 2, lands in bytes
        // 3 and 4, after the fourth operand, 10, in byte 2.
        std::vector<int32_t> operands;
        // Multi-byte values appear low byte first: 20000 is 0x4E20 and shows as "20 4E" in
        // "playt". Distances are reduced to count from their own field: "chk" is given 30, its
        // field starts at byte 6, and the byte is 24, or 0x18.
        const char* bytes;
        int32_t replySize;
    } cases[] = {
        {1,  "ping",    D, {},                         "10",                      1},
        {2,  "delt",    D, {},                         "40",                      1},
        {3,  "stop",    P, {},                         "50",                      1},
        {4,  "offp",    P, {},                         "60",                      1},
        {5,  "dels",    D, {},                         "70",                      1},
        {6,  "msgz",    P, {},                         "90",                      1},
        {7,  "monax",   P, {},                         "A0",                      1},
        {8,  "monex",   P, {},                         "B0",                      1},
        {9,  "out",     P, {2, 5},                     "21 85",                   1},
        {10, "plays",   P, {27},                       "51 1B",                   1},
        {11, "delt",    D, {5},                        "61 05",                   1},
        {12, "start",   P, {4},                        "71 04",                   1},
        {13, "stop",    P, {3},                        "81 03",                   1},
        {14, "tmrz",    P, {2},                        "A1 02",                   1},
        {15, "tout",    P, {255},                      "B1 FF",                   1},
        {16, "dels",    D, {2},                        "C1 02",                   1},
        {17, "dir",     P, {1, 6},                     "E1 46",                   1},
        {18, "calls",   P, {31},                       "17 1F",                   1},
        {19, "jmp",     P, {-1},                       "27 82",                   1},
        {20, "vimbo",   D, {1},                        "47 80",                   1},
        {21, "sound",   P, {0, 1, 3},                  "57 43",                   1},
        {22, "gout",    P, {1, 3},                     "67 43",                   1},
        {23, "gdir",    P, {2, 7},                     "77 87",                   1},
        {24, "light",   P, {1},                        "87 80",                   1},
        {25, "cnti",    P, {1},                        "97 01",                   1},
        {26, "cntd",    P, {0},                        "A7 00",                   1},
        {27, "cntz",    P, {1},                        "B7 01",                   1},
        {28, "jmpl",    P, {1000},                     "72 67 07",                1},
        {29, "msg",     P, {2, 200},                   "B2 02 C8",                1},
        {30, "playv",   P, {17, 100},                  "02 11 64",                1},
        {31, "playv",   D, {9, 1},                     "02 09 01",                1},
        {32, "vll",     P, {0, 17},                    "E2 00 11",                1},
        {33, "vll",     D, {2, 127},                   "E2 02 7F",                1},
        {34, "pwr",     P, {1, 4, 7},                  "13 01 04 07",             1},
        {35, "pwr",     D, {2, 0, 9},                  "13 02 00 09",             1},
        {36, "playt",   P, {20000, 255},               "23 20 4E FF",             1},
        {37, "wait",    P, {2, 32767},                 "43 02 FF 7F",             1},
        {38, "event",   P, {32767},                    "03 00 FF 7F",             1},
        {39, "pollm",   D, {256, 1},                   "63 00 01 01",             2},
        {40, "monal",   P, {1, -100},                  "73 01 E6 00",             1},
        {41, "setfb",   P, {4, 300},                   "83 04 2C 01",             1},
        {42, "setfb",   D, {2, 32767},                 "83 02 FF 7F",             1},
        {43, "gpwr",    P, {3, 0, 17},                 "A3 03 00 11",             1},
        {44, "gpwr",    D, {1, 2, 7},                  "A3 01 02 07",             1},
        {45, "lsut",    P, {2, 1020},                  "B3 02 FC 03",             1},
        {46, "lsut",    D, {0, 9},                     "B3 00 09 00",             1},
        {47, "lslt",    P, {0, 17},                    "C3 00 11 00",             1},
        {48, "lslt",    D, {2, 0},                     "C3 02 00 00",             1},
        {49, "lsh",     P, {2, 512},                   "D3 02 00 02",             1},
        {50, "lsh",     D, {2, 1},                     "D3 02 01 00",             1},
        {51, "lsbt",    P, {2, 1},                     "E3 02 01 00",             1},
        {52, "lsbt",    D, {0, 3},                     "E3 00 03 00",             1},
        {53, "setv",    P, {17, 21, 1},                "14 11 15 01 00",          1},
        {54, "setv",    D, {9, 18, 4},                 "14 09 12 04 00",          1},
        {55, "sumv",    P, {1, 2, -32768},             "24 01 02 00 80",          1},
        {56, "sumv",    D, {2, 0, 9},                  "24 02 00 09 00",          1},
        {57, "subv",    P, {3, 2, 256},                "34 03 02 00 01",          1},
        {58, "subv",    D, {4, 2, -2},                 "34 04 02 FE FF",          1},
        {59, "divv",    P, {5, 0, 6},                  "44 05 00 06 00",          1},
        {60, "divv",    D, {6, 2, 7},                  "44 06 02 07 00",          1},
        {61, "mulv",    P, {7, 2, 32767},              "54 07 02 FF 7F",          1},
        {62, "mulv",    D, {8, 0, 1},                  "54 08 00 01 00",          1},
        {63, "sgnv",    P, {9, 2, 1},                  "64 09 02 01 00",          1},
        {64, "sgnv",    D, {0, 2, -1},                 "64 00 02 FF FF",          1},
        {65, "absv",    P, {10, 0, 11},                "74 0A 00 0B 00",          1},
        {66, "absv",    D, {1, 2, 100},                "74 01 02 64 00",          1},
        {67, "andv",    P, {12, 2, 65535},             "84 0C 02 FF FF",          1},
        {68, "andv",    D, {3, 2, 0x0F0F},             "84 03 02 0F 0F",          1},
        {69, "orv",     P, {13, 2, 0x8001},            "94 0D 02 01 80",          1},
        {70, "orv",     D, {4, 0, 5},                  "94 04 00 05 00",          1},
        {71, "mone",    P, {2, 5, 20},                 "B4 02 05 00 10",          1},
        {72, "tmrs",    P, {1, 2, 1000},               "C4 01 02 E8 03",          1},
        {73, "tmrs",    D, {2, 4, 77},                 "C4 02 04 4D 00",          1},
        {74, "cnts",    P, {0, 0, 17},                 "D4 00 00 11 00",          1},
        {75, "cnts",    D, {1, 2, 32767},              "D4 01 02 FF 7F",          1},
        {76, "chk",     P, {12, 2, 3, 10, 1, 30},      "85 CC 0A 02 00 01 18",    1},
        {77, "chkl",    P, {2, -5, 0, 21, 1, 1000},    "95 02 15 FB FF 01 E2 03", 1},
        {78, "monel",   P, {4, 2, 300},                "B5 04 02 00 28 02",       1},
        {79, "boot",    D, {1, 2, 3, 4, 5},            "A5 01 02 03 04 05",       26},
        {80, "pollp",   D, {255, 0, 128, 1, 2},        "15 FF 00 80 01 02",       9},
        {81, "rules",   D, {1, 2, 3, 1, 0},            "D5 01 02 03 01 00",       1},
        {82, "setp",    P, {5},                        "D7 05",                   1},
        {83, "lscal",   P, {},                         "C0",                      1},
        {84, "decvjn",  P, {0, 129},                   "F2 00 7F",                1},
        {85, "decvjnl", P, {16, 2},                    "F3 10 00 00",             1},
        {86, "txs",     D, {1},                        "31 01",                   1},
        {87, "remote",  D, {0xBEEF},                   "D2 EF BE",                0},
        {88, "msgs",    D, {0},                        "F7 00",                   0},
        {89, "rets",    P, {},                         "F6",                      1},
    };
    std::set<uint32_t> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.mnemonic);
        const BltCommand* found = nullptr;
        // Mnemonic, mode and parameter count together must select the row: the mode separates the
        // two "playv" rows, the count separates the two "delt" rows. A failed lookup ends the
        // test.
        ASSERT_EQ(pvimboblt->FindCommand(c.mnemonic, c.mode, static_cast<uint32_t>(c.operands.size() + 1),
                                         &found, nullptr),
                  BLT_OK);
        // Compares addresses, so landing on the other row of a pair fails even where both would
        // produce the same bytes.
        EXPECT_EQ(found, pvimboblt->commands[c.row - 1]);
        blt_test::Encoded e = blt_test::Encode(c.mnemonic, c.mode, c.operands);
        EXPECT_EQ(e.code, BLT_OK) << e.errorText << " at " << e.failIndex;
        EXPECT_EQ(e.bytes, c.bytes);
        EXPECT_EQ(e.replySize, c.replySize);
        covered.insert(c.row);
    }
    // A set of row numbers, so a case entered twice cannot stand in for one left out. A row added
    // to the table needs a case here.
    EXPECT_EQ(covered.size(), pvimboblt->commandCount) << "every row has its case";
}

// ---- The walk over every field ---------------------------------------------------------

struct FieldCase {
    uint32_t row;    // index into commands
    uint32_t field;  // index into the row's params, from 1
};

// Skips field 0, the opcode, so rows without operands yield no cases. It runs while the
// parameterised tests are being registered, before any test body, so the exported table must be
// usable by then.
std::vector<FieldCase> AllFields() {
    std::vector<FieldCase> cases;
    for (uint32_t r = 0; r < pvimboblt->commandCount; ++r)
        for (uint32_t f = 1; f < pvimboblt->commands[r]->paramCount; ++f) cases.push_back({r, f});
    return cases;
}

// True for both encodings of a distance, the plain one and the one that stores its sign in a bit
// of its own.
bool IsRelative(const BltParameter* field) {
    return (field->flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) != 0;
}

// The distance the assembler passes for a distance from the field's own first byte.
int64_t CallerValue(const BltParameter* field, int64_t fieldValue) {
    return IsRelative(field) ? fieldValue + field->bitOffset / 8 : fieldValue;
}

// Returns null when no range has this source. WalkSelector relies on that to know when the encoder
// must refuse the source.
const BltRange* RangeFor(const BltParameter* field, int32_t source) {
    for (int32_t r = 0; r < field->rangeCount; ++r)
        if (field->ranges[r]->source == source) return field->ranges[r];
    return nullptr;
}

// Encodes a row from a valid baseline and changes one field at a time, so that a different result
// can be put down to that field. The parameter fixes the row and field; SetUp derives the baseline
// that With and ExpectPacked both start from.
class FieldWalk : public ::testing::TestWithParam<FieldCase> {
protected:
    void SetUp() override {
        m_row = pvimboblt->commands[GetParam().row];
        m_index = GetParam().field;
        m_field = m_row->params[m_index];
        // Every value at the low end of its first range, a distance at 0 from its field; a
        // selector picks its follower's first range.
        m_base.assign(m_row->paramCount, 0);
        for (uint32_t i = 1; i < m_row->paramCount; ++i) {
            const BltParameter* f = m_row->params[i];
            if (f->flags & BLT_PARAM_SOURCE) {
                const BltRange* first = m_row->params[i + 1]->ranges[0];
                m_base[i] = first->source;
                m_base[i + 1] = first->min;
                // The follower has just been given its value together with its selector, so the
                // loop steps over it. Reading params[i + 1] depends on a selector never being the
                // last field, which the shape test checks.
                ++i;
            } else {
                m_base[i] = static_cast<int32_t>(IsRelative(f) ? CallerValue(f, 0) : f->ranges[0]->min);
            }
        }
    }

    struct Outcome {
        int32_t code;
        uint32_t failIndex;
        // The array handed to Encode, kept because the encoder is expected to rewrite it:
        // afterwards a distance holds the field's own value and not the one the caller passed.
        std::vector<int32_t> values;
        unsigned char bytes[blt_test::BUFFER_BYTES];
    };

    Outcome Run(const std::vector<int32_t>& values) const {
        // Zeroes the buffer first. The checks that a failed encode writes nothing, and that bytes
        // past the command stay untouched, mean something only from this state.
        Outcome out{};
        out.values = values;
        int32_t reply = 0;
        const char* text = nullptr;
        // Passes the row's full mode set and its parameter count including the opcode, so the
        // count matches the length of the values array.
        out.code = pvimboblt->Encode(m_row->mnemonic, m_row->modes, m_row->paramCount, out.values.data(),
                                     blt_test::BUFFER_BYTES, out.bytes, &reply, &out.failIndex, &text);
        return out;
    }

    // Encodes the baseline with value m_index replaced (and its source, when it has one).
    Outcome With(int64_t value, int32_t source = INT32_MIN) const {
        std::vector<int32_t> values = m_base;
        values[m_index] = static_cast<int32_t>(value);
        if (source != INT32_MIN) values[m_index - 1] = source;
        return Run(values);
    }

    // Reads the field back bit by bit, lowest first, independently of how the encoder wrote it.
    // Bit 9 of a field at offset 8 is bit 17 of the command, that is bit 1 of byte 2.
    uint32_t Packed(const unsigned char* bytes) const {
        uint32_t value = 0;
        for (uint32_t b = 0; b < m_field->width; ++b) {
            uint32_t bit = m_field->bitOffset + b;
            value |= ((bytes[bit / 8] >> (bit % 8)) & 1u) << b;
        }
        return value;
    }

    // A value that passed packs into exactly the field's bits, in the field's form.
    void ExpectPacked(int32_t fieldValue, const Outcome& out) const {
        SCOPED_TRACE("packing " + std::to_string(fieldValue));
        ASSERT_EQ(out.code, BLT_OK);
        EXPECT_EQ(out.values[m_index], fieldValue);
        EXPECT_EQ(out.bytes[0], m_row->opcode);
        uint32_t packed = Packed(out.bytes);
        if (m_field->flags & BLT_PARAM_SIGNED_RELATIVE) {
            // Bit 7 is the sign, the low seven bits start the magnitude and the bits from 8 up
            // continue it. A packed 0x0767 gives 0x67 + 7 * 128 = 999, and 0x82 gives -2.
            int32_t magnitude = static_cast<int32_t>((packed & 0x7F) | ((packed >> 8) << 7));
            EXPECT_EQ((packed & 0x80) ? -magnitude : magnitude, fieldValue);
        } else {
            // Masking lets a negative value match its two's complement bits: -5 in 16 bits is
            // 0xFFFB. Width 32 is handled apart because shifting a 32-bit value by 32 is
            // undefined.
            uint32_t mask = m_field->width >= 32 ? ~0u : (1u << m_field->width) - 1;
            EXPECT_EQ(packed, static_cast<uint32_t>(fieldValue) & mask);
        }
        // The baseline encoding is the reference for the bits outside the field: changing one
        // operand must not disturb its neighbours.
        Outcome base = Run(m_base);
        ASSERT_EQ(base.code, BLT_OK);
        for (uint32_t bit = 0; bit < blt_test::BUFFER_BYTES * 8; ++bit) {
            bool inField = bit >= m_field->bitOffset && bit < m_field->bitOffset + m_field->width;
            // The preceding selector is exempt too, since With may have changed the source along
            // with the value.
            if (inField || (m_index > 0 && FollowsSelector() && InField(m_row->params[m_index - 1], bit)))
                continue;
            bool now = (out.bytes[bit / 8] >> (bit % 8)) & 1u;
            bool before = (base.bytes[bit / 8] >> (bit % 8)) & 1u;
            EXPECT_EQ(now, before) << "bit " << bit << " lies outside the field";
        }
        for (int32_t b = m_row->length; b < static_cast<int32_t>(blt_test::BUFFER_BYTES); ++b)
            EXPECT_EQ(out.bytes[b], 0) << "byte " << b << " lies beyond the command";
    }

    static bool InField(const BltParameter* f, uint32_t bit) {
        return bit >= f->bitOffset && bit < f->bitOffset + f->width;
    }

    // Reads the parameter before m_index, so m_index must be at least 1; AllFields guarantees that
    // by starting there.
    bool FollowsSelector() const { return (m_row->params[m_index - 1]->flags & BLT_PARAM_SOURCE) != 0; }

    // The fail index is checked along with the code, as it tells the caller which operand to
    // blame.
    void ExpectFails(int64_t value, int32_t code, uint32_t failIndex, int32_t source = INT32_MIN) const {
        SCOPED_TRACE("value " + std::to_string(value));
        Outcome out = With(value, source);
        EXPECT_EQ(out.code, code);
        EXPECT_EQ(out.failIndex, failIndex);
        for (unsigned char byte : out.bytes) EXPECT_EQ(byte, 0) << "a failed check writes nothing";
    }

    // One range for a plain field: its bounds, and one past each.
    void WalkRange(const BltRange* range, int32_t source) {
        SCOPED_TRACE(std::string("range ") + range->name);
        // When a selector chose the range, the encoder reports the selector's index and not that
        // of the value out of range.
        uint32_t failAt = source == INT32_MIN ? m_index : m_index - 1;
        int64_t low = range->min;
        int64_t high = range->max;
        if (m_field->flags & BLT_PARAM_SIGNED_RELATIVE) {
            // One bit goes to the sign, so a field of width 8 reaches 127 either way and one of
            // width 16 reaches 32767.
            int64_t limit = (int64_t{1} << (m_field->width - 1)) - 1;
            // A range may reach lower than sign and magnitude can express, as -128 does in 8 bits.
            // That bound must be refused as below range, and the walk goes on from the lowest
            // value that fits, here -127.
            if (low < -limit) {
                ExpectFails(CallerValue(m_field, low), BLT_ERR_BELOWRANGE, failAt, source);
                low = -limit;
            }
        }
        for (int64_t value : {low, high}) ExpectPacked(static_cast<int32_t>(value), With(CallerValue(m_field, value), source));
        ExpectFails(CallerValue(m_field, low - 1), BLT_ERR_BELOWRANGE, failAt, source);
        ExpectFails(CallerValue(m_field, high + 1), BLT_ERR_ABOVERANGE, failAt, source);
    }

    // Tries the lowest and highest source the selector itself allows, then one past each. A source
    // can lie within the selector's range and still have no range in the follower, which is a
    // different error from being out of bounds.
    void WalkSelector() {
        const BltParameter* next = m_row->params[m_index + 1];
        const BltRange* range = m_field->ranges[0];
        for (int32_t source : {range->min, range->max}) {
            SCOPED_TRACE("source " + std::to_string(source));
            std::vector<int32_t> values = m_base;
            values[m_index] = source;
            const BltRange* follower = RangeFor(next, source);
            if (follower == nullptr) {
                Outcome out = Run(values);
                EXPECT_EQ(out.code, BLT_ERR_NOSOURCERANGE);
                EXPECT_EQ(out.failIndex, m_index);
                continue;
            }
            // The baseline value belongs to the follower's first range and may be invalid for this
            // source, so it is replaced with the chosen range's minimum.
            values[m_index + 1] = follower->min;
            Outcome out = Run(values);
            ASSERT_EQ(out.code, BLT_OK);
            EXPECT_EQ(Packed(out.bytes), static_cast<uint32_t>(source));
        }
        // The 64-bit 1 widens the arithmetic, so stepping past the bound cannot overflow a 32-bit
        // integer.
        ExpectFails(range->min - int64_t{1}, BLT_ERR_BELOWRANGE, m_index);
        ExpectFails(range->max + int64_t{1}, BLT_ERR_ABOVERANGE, m_index);
    }

    const BltCommand* m_row = nullptr;
    uint32_t m_index = 0;
    const BltParameter* m_field = nullptr;
    // Indexed like the row's params. The helpers copy it before changing anything, so it stays
    // valid for the whole test.
    std::vector<int32_t> m_base;
};

TEST_P(FieldWalk, BoundsAndPacking) {
    // Must hold before anything else: if the baseline failed, a later failure could not be traced
    // to the field being walked.
    ASSERT_EQ(Run(m_base).code, BLT_OK) << "the baseline values are valid";
    if (m_field->flags & BLT_PARAM_SOURCE) {
        WalkSelector();
    } else if (FollowsSelector()) {
        // Each range is walked with its own source, so the ranges beyond the baseline's first one
        // are reached as well.
        for (int32_t r = 0; r < m_field->rangeCount; ++r) WalkRange(m_field->ranges[r], m_field->ranges[r]->source);
    } else {
        WalkRange(m_field->ranges[0], INT32_MIN);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, FieldWalk, ::testing::ValuesIn(AllFields()),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             const BltCommand* row = pvimboblt->commands[info.param.row];
                             // Adds 1 so the number matches the row numbers in the byte cases
                             // above. GoogleTest requires these names to be unique and made of
                             // letters, digits and underscores, so mnemonics and field names must
                             // keep to those characters.
                             return "row" + std::to_string(info.param.row + 1) + "_" + row->mnemonic +
                                    "_" + row->params[info.param.field]->name;
                         });

}  // namespace
