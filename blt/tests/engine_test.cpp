// The engine through the library's table: lookups, checking, relative addresses, packing,
// reply sizes and message texts; small tables of the tests' own for the paths the brick's
// table never takes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "blt.h"
#include "encode_helpers.h"

namespace {

using blt_test::Encode;
using blt_test::Encoded;
using blt_test::UNWRITTEN;

// Both are mode masks. P | D asks for a row in either mode, and the lookup cases expect the first
// fitting row for it.
constexpr uint32_t P = BLT_MODE_PROGRAM;
constexpr uint32_t D = BLT_MODE_DIRECT;

// Position of a row in the table, counted from 1; 0 for a row not in it.
uint32_t RowNumber(const BltCommand* row) {
    // Compares addresses, not contents, so a row built elsewhere with equal fields counts as
    // absent. A null row also ends at 0, which the FindOpcode test relies on for its failing
    // cases.
    for (uint32_t i = 0; i < pvimboblt->commandCount; ++i)
        if (pvimboblt->commands[i] == row) return i + 1;
    return 0;
}

// Which of the last three fields count depends on code: a success is checked against bytes and
// replySize, a failure against failIndex. The fields that don't apply hold placeholders that are
// not compared.
struct EncodeCase {
    const char* label;
    const char* mnemonic;
    uint32_t mode;
    std::vector<int32_t> operands;
    int32_t code;
    const char* bytes;   // success: the command's bytes
    int32_t replySize;   // success only
    uint32_t failIndex;  // failure only
};

// Runs the case over a buffer filled with zeros, which is why a failure must show eight zero
// bytes. On success the helper cuts the bytes to the length of the row it looks up again, so the
// expected text lists exactly the row's own bytes.
void ExpectCase(const EncodeCase& c) {
    SCOPED_TRACE(c.label);
    Encoded e = Encode(c.mnemonic, c.mode, c.operands);
    EXPECT_EQ(e.code, c.code);
    // Compares by content, because errorText is a std::string. A null text from Encode would
    // arrive here as "<null>" and fail.
    EXPECT_EQ(e.errorText, BltMessageText(c.code));
    if (c.code == BLT_OK) {
        EXPECT_EQ(e.bytes, c.bytes);
        EXPECT_TRUE(e.restUntouched);
        // The reply size is set only once the checks have passed, so the failure branch expects
        // the marker the helper put there beforehand.
        EXPECT_EQ(e.replySize, c.replySize);
    } else {
        EXPECT_EQ(e.bytes, "00 00 00 00 00 00 00 00") << "a failed check writes nothing";
        EXPECT_EQ(e.replySize, UNWRITTEN);
        // The index counts the opcode as value 0, so the first operand is 1. Failures of the
        // lookup itself, such as a wrong mode or an unknown mnemonic, report 0.
        EXPECT_EQ(e.failIndex, c.failIndex);
    }
}

TEST(Encode, WorkedExamples) {
    // Multi-byte values go low byte first: 440 is 0x01B8 and gives B8 01. Relative operands lose
    // the byte offset of their field, so jmp 10 packs 9. A negative distance becomes a direction
    // bit and a magnitude: jmp -5 gives -6, packed as 80 + 06 = 86. For jmpl -300 the magnitude is
    // 301: its low seven bits (2D) join the direction bit as AD, and 301 >> 7 = 2 fills the next
    // byte.
    const EncodeCase cases[] = {
        {"pwr",           "pwr",    P, {3, 2, 7},             BLT_OK,                "13 03 02 07",          1,  0},
        {"playt direct",  "playt",  D, {440, 50},             BLT_OK,                "23 B8 01 32",          1,  0},
        {"setv",          "setv",   P, {5, 2, -2},            BLT_OK,                "14 05 02 FE FF",       1,  0},
        {"out",           "out",    P, {1, 7},                BLT_OK,                "21 47",                1,  0},
        {"jmp forward",   "jmp",    P, {10},                  BLT_OK,                "27 09",                1,  0},
        {"jmp back",      "jmp",    P, {-5},                  BLT_OK,                "27 86",                1,  0},
        {"jmpl back",     "jmpl",   P, {-300},                BLT_OK,                "72 AD 02",             1,  0},
        {"chk",           "chk",    P, {9, 1, 2, 0, 3, 20},   BLT_OK,                "85 89 00 01 00 03 0E", 1,  0},
        {"pollm direct",  "pollm",  D, {64, 10},              BLT_OK,                "63 40 00 0A",          11, 0},
        {"wait below",    "wait",   P, {2, 0},                BLT_ERR_BELOWRANGE,    "",                     0,  1},
        {"setv source 5", "setv",   P, {5, 5, 1},             BLT_ERR_NOSOURCERANGE, "",                     0,  2},
        {"msgz direct",   "msgz",   D, {},                    BLT_ERR_MODE,          "",                     0,  0},
        {"unknown",       "nosuch", P, {},                    BLT_ERR_UNKNOWNOPCODE, "",                     0,  0},
    };
    for (const EncodeCase& c : cases) ExpectCase(c);

    // The texts as the assembler prints them.
    EXPECT_EQ(Encode("wait", P, {2, 0}).errorText, "Value is below valid range");
    // ExpectCase takes its expected text from the library's own BltMessageText, so a changed
    // wording would pass there. The literals here pin the wording itself.
    EXPECT_EQ(Encode("setv", P, {5, 5, 1}).errorText, "No range information could be found for the source");
    EXPECT_EQ(Encode("msgz", D, {}).errorText, "The opcode is not allowed in this mode");
    EXPECT_EQ(Encode("nosuch", P, {}).errorText, "Unknown opcode");
}

TEST(Encode, EdgeCases) {
    // Operand order and byte order differ in some rows. In chkl {1, 2, 3, 9, 1, 65541} byte 1
    // joins the third operand and the first as 3 << 6 | 1 = C1, the fourth operand 9 follows in
    // byte 2, and the second operand 2 only then as 02 00. The distance field starts at byte 6, so
    // 65541 - 6 = 65535 gives FF FF, the largest it can hold.
    const EncodeCase cases[] = {
        // Rows without operands are their opcode alone.
        {"rets",                 "rets",    P, {},                   BLT_OK,                "F6",                   1,   0},
        {"ping",                 "ping",    D, {},                   BLT_OK,                "10",                   1,   0},
        {"stop all",             "stop",    P, {},                   BLT_OK,                "50",                   1,   0},
        // Fields sharing byte 1, packed whatever the value order.
        {"vimbo bit 15",         "vimbo",   D, {1},                  BLT_OK,                "47 80",                1,   0},
        {"sound three fields",   "sound",   P, {1, 1, 5},            BLT_OK,                "57 C5",                1,   0},
        {"sound onoff only",     "sound",   P, {0, 1, 0},            BLT_OK,                "57 40",                1,   0},
        {"dir",                  "dir",     P, {2, 5},               BLT_OK,                "E1 85",                1,   0},
        // Relative distances count from the field's first byte.
        {"jmp 128 -> 127",       "jmp",     P, {128},                BLT_OK,                "27 7F",                1,   0},
        {"jmp 129",              "jmp",     P, {129},                BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"jmp 0 -> -1",          "jmp",     P, {0},                  BLT_OK,                "27 81",                1,   0},
        {"jmp -126 -> -127",     "jmp",     P, {-126},               BLT_OK,                "27 FF",                1,   0},
        {"jmpl 32768 -> 32767",  "jmpl",    P, {32768},              BLT_OK,                "72 7F FF",             1,   0},
        {"jmpl -32766 -> -32767", "jmpl",   P, {-32766},             BLT_OK,                "72 FF FF",             1,   0},
        {"decvjn -20 -> -22",    "decvjn",  P, {3, -20},             BLT_OK,                "F2 03 96",             1,   0},
        {"decvjnl -300 -> -302", "decvjnl", P, {17, -300},           BLT_OK,                "F3 11 AE 02",          1,   0},
        {"monal",                "monal",   P, {15, 102},            BLT_OK,                "73 0F 64 00",          1,   0},
        {"mone byte 4",          "mone",    P, {2, 1000, 14},        BLT_OK,                "B4 02 E8 03 0A",       1,   0},
        {"monel bytes 4-5",      "monel",   P, {0, 17, -4},          BLT_OK,                "B5 00 11 00 88 00",    1,   0},
        {"chk distance 6 -> 0",  "chk",     P, {0, 3, 1, 0, 4, 6},   BLT_OK,                "85 40 00 03 00 04 00", 1,   0},
        {"chk distance 261",     "chk",     P, {0, 3, 1, 0, 4, 261}, BLT_OK,                "85 40 00 03 00 04 FF", 1,   0},
        {"chk distance 5",       "chk",     P, {0, 3, 1, 0, 4, 5},   BLT_ERR_BELOWRANGE,    "",                     0,   6},
        {"chkl distance 6+65535", "chkl",   P, {1, 2, 3, 9, 1, 65541}, BLT_OK,              "95 C1 09 02 00 01 FF FF", 1, 0},
        // Sources and the ranges they select.
        {"setv event program",   "setv",    P, {1, 23, 0},           BLT_OK,                "14 01 17 00 00",       1,   0},
        {"setv event direct",    "setv",    D, {1, 23, 0},           BLT_ERR_NOSOURCERANGE, "",                     0,   2},
        {"setv direct var 12",   "setv",    D, {12, 2, 0},           BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"setv direct var 10",   "setv",    D, {10, 2, 0},           BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"setv program var 18",  "setv",    P, {18, 2, 0},           BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"setv program var 17",  "setv",    P, {17, 2, 0},           BLT_OK,                "14 11 02 00 00",       1,   0},
        {"setv cst -1",          "setv",    P, {0, 2, -1},           BLT_OK,                "14 00 02 FF FF",       1,   0},
        {"setv cst 65535",       "setv",    P, {0, 2, 65535},        BLT_OK,                "14 00 02 FF FF",       1,   0},
        {"setv cst -32769",      "setv",    P, {0, 2, -32769},       BLT_ERR_BELOWRANGE,    "",                     0,   2},
        {"setv no-range source", "setv",    P, {1, 5, 0},            BLT_ERR_NOSOURCERANGE, "",                     0,   2},
        {"setv source 25",       "setv",    P, {1, 25, 0},           BLT_ERR_ABOVERANGE,    "",                     0,   2},
        {"setv knm 1",           "setv",    P, {1, 15, 1},           BLT_ERR_ABOVERANGE,    "",                     0,   2},
        {"setv event 1",         "setv",    P, {1, 23, 1},           BLT_ERR_ABOVERANGE,    "",                     0,   2},
        {"setv soundfb 1",       "setv",    P, {1, 24, 1},           BLT_ERR_ABOVERANGE,    "",                     0,   2},
        {"chk second constant",  "chk",     P, {0, 1, 0, 2, 5, 20},  BLT_ERR_NOSOURCERANGE, "",                     0,   4},
        {"chk first fails first", "chk",    P, {2, 40000, 0, 2, 5, 20}, BLT_ERR_ABOVERANGE, "",                     0,   1},
        {"wait random",          "wait",    P, {4, 32767},           BLT_OK,                "43 04 FF 7F",          1,   0},
        {"event without source", "event",   P, {0},                  BLT_ERR_BELOWRANGE,    "",                     0,   1},
        {"event byte 1 free",    "event",   D, {258},                BLT_OK,                "03 00 02 01",          1,   0},
        // Rows with their own reply sizes and raw bytes.
        {"boot",                 "boot",    D, {1, 2, 3, 4, 255},    BLT_OK,                "A5 01 02 03 04 FF",    26,  0},
        {"pollp",                "pollp",   D, {9, 8, 7, 6, 5},      BLT_OK,                "15 09 08 07 06 05",    9,   0},
        {"pollm largest",        "pollm",   D, {1087, 150},          BLT_OK,                "63 3F 04 96",          151, 0},
        {"pollm 1088",           "pollm",   D, {1088, 1},            BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"pollm 63",             "pollm",   D, {63, 1},              BLT_ERR_BELOWRANGE,    "",                     0,   1},
        {"pollm size 0",         "pollm",   D, {64, 0},              BLT_ERR_BELOWRANGE,    "",                     0,   2},
        {"pollm size 151",       "pollm",   D, {64, 151},            BLT_ERR_ABOVERANGE,    "",                     0,   2},
        {"remote low byte first", "remote", D, {0x1234},             BLT_OK,                "D2 34 12",             0,   0},
        {"msgs",                 "msgs",    D, {0xAB},               BLT_OK,                "F7 AB",                0,   0},
        {"rules",                "rules",   D, {7, 4, 5, 2, 4},      BLT_OK,                "D5 07 04 05 02 04",    1,   0},
        {"setp",                 "setp",    P, {7},                  BLT_OK,                "D7 07",                1,   0},
        {"calls 32",             "calls",   P, {32},                 BLT_OK,                "17 20",                1,   0},
        {"dels 3",               "dels",    D, {3},                  BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"tone 0 Hz",            "playt",   P, {0, 10},              BLT_ERR_BELOWRANGE,    "",                     0,   1},
        {"tone 20001 Hz",        "playt",   P, {20001, 10},          BLT_ERR_ABOVERANGE,    "",                     0,   1},
        {"wrong count",          "pwr",     P, {3, 2},               BLT_ERR_ARGUMENTCOUNT, "",                     0,   0},
    };
    // A value refused under its selector is reported at the selector's index, not its own: setv
    // {1, 15, 1} fails at 2 although the value 1 is at 3. Checking stops at the first failure, so
    // chk {2, 40000, 0, 2, 5, 20} reports index 1 and never gets to source 5 at index 4.
    for (const EncodeCase& c : cases) ExpectCase(c);
}

// The signed distances -128 and -32768 have no direction-bit packing; they are refused
// rather than packed as distance 0.
TEST(Encode, SignedDistancesThePackingCannotHoldAreRefused) {
    // The field starts at byte 1, so -127 becomes -128. Its magnitude of 128 needs eight bits and
    // the packing has seven beside the direction bit. One step nearer, -126, still packs as FF in
    // the edge cases.
    Encoded jmp = Encode("jmp", P, {-127});
    EXPECT_EQ(jmp.code, BLT_ERR_BELOWRANGE);
    EXPECT_EQ(jmp.failIndex, 1u);
    // The adjustment is made in the caller's array before the range check, so the refused value
    // stays there in its adjusted form.
    EXPECT_EQ(jmp.values[1], -128);

    // The two-byte form has fifteen bits of magnitude: -32767 - 1 = -32768 is one too far.
    Encoded jmpl = Encode("jmpl", P, {-32767});
    EXPECT_EQ(jmpl.code, BLT_ERR_BELOWRANGE);
    EXPECT_EQ(jmpl.failIndex, 1u);

    // Here the distance field is at byte 4, so -124 - 4 = -128 meets the same limit from a
    // different operand value.
    Encoded mone = Encode("mone", P, {2, 1, -124});
    EXPECT_EQ(mone.code, BLT_ERR_BELOWRANGE);
    EXPECT_EQ(mone.failIndex, 3u);
}

// A count of zero has to be caught before the mnemonic or the values are read, since both pointers
// are null here.
TEST(Encode, NoValuesFailsWithoutLookingAtTheMnemonic) {
    uint32_t failIndex = 7;
    int32_t replySize = UNWRITTEN;
    const char* text = nullptr;
    unsigned char buffer[2] = {0xCC, 0xCC};
    EXPECT_EQ(pvimboblt->Encode(nullptr, P, 0, nullptr, 2, buffer, &replySize, &failIndex, &text),
              BLT_ERR_NOARGUMENTS);
    EXPECT_STREQ(text, "No arguments to encode");
    // The failure index is cleared even on this early exit, from 7 to 0, while the reply size and
    // the buffer keep what they held.
    EXPECT_EQ(failIndex, 0u);
    EXPECT_EQ(replySize, UNWRITTEN);
    EXPECT_EQ(blt_test::Hex(buffer, 2), "CC CC");
}

// The helper passes 0x5A as value 0, so finding 0x14 there afterwards shows that Encode wrote the
// row's opcode into the caller's array. On success Encode still hands out a text pointer, whereas
// FindCommand sets its text to null.
TEST(Encode, SuppliesTheOpcodeAndReportsTheEmptyText) {
    Encoded e = Encode("setv", P, {1, 2, 3});
    EXPECT_EQ(e.values[0], 0x14);
    EXPECT_EQ(e.bytes, "14 01 02 03 00");
    EXPECT_EQ(e.errorText, "");
}

// Callers who encode the same array twice would have relative operands adjusted twice, so they
// must restore them first.
TEST(Encode, AdjustedDistancesStayInTheCallersValues) {
    Encoded ok = Encode("jmpl", P, {-300});
    EXPECT_EQ(ok.values[1], -301);
    Encoded failed = Encode("jmp", P, {129});
    // 129 - 1 = 128 is above the largest forward distance of 127. The call fails, yet the adjusted
    // value remains.
    EXPECT_EQ(failed.values[1], 128);
    Encoded chk = Encode("chk", P, {0, 3, 1, 0, 4, 20});
    // Only the last operand of chk is relative: 20 - 6 = 14. The others come back unchanged,
    // behind the opcode 0x85 in value 0.
    EXPECT_EQ(chk.values, (std::vector<int32_t>{0x85, 0, 3, 1, 0, 4, 14}));
}

// Fields are merged into the buffer rather than written as whole bytes. With a fill of FF, "out"
// sets bits 6-7 to 01 and bits 0-2 to 7 while bits 3-5 stay ones, giving 7F instead of 47. A
// caller who wants zeros in the gaps must clear the buffer beforehand.
TEST(Encode, KeepsTheBitsNoFieldCovers) {
    // "out" leaves bits 3-5 of byte 1; "event" leaves byte 1 whole.
    EXPECT_EQ(Encode("out", P, {1, 7}, 0xFF).bytes, "21 7F");
    // 258 is 0x0102 and lands in bytes 2 and 3 as 02 01. Byte 1 belongs to no field and keeps AA.
    EXPECT_EQ(Encode("event", D, {258}, 0xAA).bytes, "03 AA 02 01");
    EXPECT_TRUE(Encode("event", D, {258}, 0xAA).restUntouched);
}

// A buffer shorter than the row is not an error. With a length of 3 the opcode, 05 and 02 are
// written, and the two bytes of 0x1234 (34 12) are dropped without a report. The zeros at the end
// are the fill, because the helper prints the row's full five bytes.
TEST(Encode, WritesNoByteAtOrBeyondTheBufferLength) {
    Encoded e = Encode("setv", P, {5, 2, 0x1234}, 0x00, 3);
    EXPECT_EQ(e.code, BLT_OK);
    EXPECT_EQ(e.bytes, "14 05 02 00 00");
}

// The reply size, the failure index and the text may each be null, here all three at once.
TEST(Encode, ToleratesMissingOutArguments) {
    int32_t values[] = {0, 3, 2, 7};
    unsigned char buffer[4] = {};
    EXPECT_EQ(pvimboblt->Encode("pwr", P, 4, values, 4, buffer, nullptr, nullptr, nullptr), BLT_OK);
    EXPECT_EQ(blt_test::Hex(buffer, 4), "13 03 02 07");
    // The repeat runs on the array as the first call left it, with the opcode now in value 0. That
    // makes no difference, since value 0 is overwritten again and pwr has no relative operand to
    // shift.
    EXPECT_EQ(pvimboblt->Encode("pwr", P, 4, values, 4, buffer, nullptr, nullptr, nullptr), BLT_OK);
}

// valueCount includes the opcode, so 1 asks for the row without operands and 2 for the row with
// one.
struct LookupCase {
    const char* mnemonic;
    uint32_t mode;
    uint32_t valueCount;
    int32_t code;
    uint32_t row;  // position in the table from 1, for a success
};

// For a failure the count is judged before the mode. The last "delt" row takes two values in
// direct mode, so one value in program mode is reported as a wrong count, although the mode is
// wrong too, and two values in program mode as a wrong mode. With P | D both "setv" rows fit and
// the earlier one, 53, is chosen.
const LookupCase LOOKUP_CASES[] = {
    {"stop",  P,     1, BLT_OK,                3},
    {"stop",  P,     2, BLT_OK,                13},
    {"delt",  D,     1, BLT_OK,                2},
    {"delt",  D,     2, BLT_OK,                11},
    {"dels",  D,     1, BLT_OK,                5},
    {"dels",  D,     2, BLT_OK,                16},
    {"setv",  P,     4, BLT_OK,                53},
    {"setv",  D,     4, BLT_OK,                54},
    {"setv",  P | D, 4, BLT_OK,                53},
    {"ping",  D,     1, BLT_OK,                1},
    // The last row with the mnemonic decides the failure.
    {"delt",  P,     1, BLT_ERR_ARGUMENTCOUNT, 0},
    {"delt",  P,     2, BLT_ERR_MODE,          0},
    {"setv",  P,     3, BLT_ERR_ARGUMENTCOUNT, 0},
    {"msgz",  D,     1, BLT_ERR_MODE,          0},
    {"ping",  0,     1, BLT_ERR_MODE,          0},
    // Exact, case-sensitive, whole-text comparison.
    {"SETV",  P,     4, BLT_ERR_UNKNOWNOPCODE, 0},
    {"set",   P,     4, BLT_ERR_UNKNOWNOPCODE, 0},
    {"setvv", P,     4, BLT_ERR_UNKNOWNOPCODE, 0},
    {"",      P,     1, BLT_ERR_UNKNOWNOPCODE, 0},
    {"SetVar", P,    4, BLT_ERR_UNKNOWNOPCODE, 0},
    {"setvsetvsetvsetvsetvsetvsetvsetvsetv", P, 4, BLT_ERR_UNKNOWNOPCODE, 0},
};

// Takes the table as an argument so that the same cases can run over a table too large for the
// plan. RowNumber still counts in the library's table, so the argument must hold pointers to the
// library's own row objects, in an order that keeps the first match the same.
void ExpectLookups(const BltBytecodeLookupTable& table) {
    for (const LookupCase& c : LOOKUP_CASES) {
        SCOPED_TRACE(std::string(c.mnemonic) + " mode " + std::to_string(c.mode) + " count " +
                     std::to_string(c.valueCount));
        // Starts as a real row, so that a failing lookup has to clear it for the check to pass.
        // The text likewise starts as non-null, which a success must replace with null.
        const BltCommand* found = table.commands[0];
        const char* text = "unset";
        EXPECT_EQ(table.FindCommand(c.mnemonic, c.mode, c.valueCount, &found, &text), c.code);
        if (c.code == BLT_OK) {
            EXPECT_EQ(RowNumber(found), c.row);
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_STREQ(text, BltMessageText(c.code));
        }
        // The answer must not depend on whether the caller wants the row or the text.
        EXPECT_EQ(table.FindCommand(c.mnemonic, c.mode, c.valueCount, nullptr, nullptr), c.code);
    }
}

TEST(FindCommand, ChoosesByMnemonicModeAndCount) { ExpectLookups(*pvimboblt); }

// Everything Encode leaves behind: its result and what it wrote into the caller's memory.
struct Outcome {
    // The members start from recognisable values in EncodeText, so an output that Encode leaves
    // alone compares as equal only if both runs left it alone.
    int32_t code;
    const char* text;
    uint32_t failIndex;
    int32_t replySize;
    std::vector<int32_t> values;
    std::vector<unsigned char> bytes;
    // The defaulted comparison compares text as a pointer, not by content. Two outcomes are equal
    // only if both hold the same message string object, which is stricter than equal wording.
    bool operator==(const Outcome&) const = default;
};

// Fills the values with ones, which some rows accept and others refuse, so both kinds of answer
// get compared. The array has one element beyond count and the buffer a fill of EE, so a stray
// write into either shows up in the outcome.
Outcome EncodeText(const char* mnemonic, uint32_t mode, uint32_t count) {
    Outcome o{0, "unset", 99, -7, std::vector<int32_t>(count + 1, 1), std::vector<unsigned char>(16, 0xEE)};
    o.code = pvimboblt->Encode(mnemonic, mode, count, o.values.data(), 16, o.bytes.data(), &o.replySize,
                               &o.failIndex, &o.text);
    return o;
}

// Encode is handed the mnemonic of the row the assembler's lookup found, which the table may
// recognise by its address: every answer, failures included, is the one a copy of the text
// gets, for every row, mode and count of values. So is the answer for any other text that lies
// in a row's storage, a row's name or the tail of its mnemonic.
TEST(Encode, ARowsOwnMnemonicAnswersAsACopyOfItsText) {
    // The full product of rows, texts, modes and counts is walked because a shortcut by address
    // could go wrong for just one combination, such as a mnemonic shared by several rows.
    for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
        const BltCommand* row = pvimboblt->commands[i];
        // The second entry points one character into the mnemonic: an address inside the row's
        // storage that is not the start of its mnemonic. The name and the reply expression are
        // further texts a test on the address range alone would confuse with it.
        for (const char* text : {row->mnemonic, row->mnemonic + 1, row->name, row->replySize}) {
            // The string holds its characters at another address, so the second call below has to
            // go by the text.
            const std::string copy = text;
            for (const uint32_t mode : {0u, P, D, P | D}) {
                // Starts at 1, because a count of 0 fails before the mnemonic matters, and goes
                // one past the row's own count to cover a surplus value.
                for (uint32_t count = 1; count <= row->paramCount + 1; ++count) {
                    SCOPED_TRACE(copy + " mode " + std::to_string(mode) + " count " + std::to_string(count));
                    EXPECT_TRUE(EncodeText(text, mode, count) == EncodeText(copy.c_str(), mode, count));
                }
            }
        }
    }
}

// Values every field of the row accepts: the middle of its range, the source of the following
// field's first range after a selector.
std::vector<int32_t> AcceptedValues(const BltCommand& row) {
    // Value 0 gets the middle of the opcode field's range, which is harmless because both ways of
    // encoding overwrite it with the opcode. Fields are expected to have at least one range, and a
    // selector to have a field after it.
    std::vector<int32_t> values(row.paramCount);
    for (uint32_t i = 0; i < row.paramCount; ++i) {
        const BltParameter& field = *row.params[i];
        const BltRange& range = *field.ranges[0];
        // Halving the width and adding it to min avoids the sum min + max, which could overflow. A
        // range of 0 to 9 gives 0 + 9 / 2 = 4.
        const int32_t middle = range.min + (range.max - range.min) / 2;
        const bool relative = field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE);
        // Encoding subtracts the field's byte offset from a relative value, so it is added here to
        // land on the middle afterwards. A field at bit 8 gets 1 added.
        values[i] = middle + (relative ? static_cast<int32_t>(field.bitOffset / 8) : 0);
        if (field.flags & BLT_PARAM_SOURCE) {
            const BltRange& selected = *row.params[i + 1]->ranges[0];
            values[i] = selected.source;
            // Advancing i inside the subscript consumes the field after the selector. Without it
            // the loop would come to that field next and replace the value with one that ignores
            // the source.
            values[++i] = selected.min + (selected.max - selected.min) / 2;
        }
    }
    return values;
}

// A buffer or out argument over the caller's values sees each value change as the row's own
// operations make it, field by field: the answers are those of the failure index cleared, the
// opcode written, CheckValues, ReplySize and EncodeValues in turn.
TEST(Encode, ArgumentsOverTheValuesAnswerAsTheRowsObjectsDo) {
    // Names the argument laid over the values; the other two get storage of their own.
    enum Over { FAIL_INDEX, REPLY_SIZE, BUFFER };
    struct Call {
        std::vector<int32_t> values;
        int32_t reply = -7;
        uint32_t failIndex = 99;
        const char* text = "unset";
        // The eight extra elements give 32 bytes of room behind the row's values, so that a buffer
        // starting late among them, or right after them, stays inside the vector. Their pattern
        // makes written bytes visible.
        Call(const BltCommand& row) : values(AcceptedValues(row)) { values.resize(values.size() + 8, 0x5A5A5A5A); }
        unsigned char* Buffer(const BltCommand& row, Over over, uint32_t at) {
            unsigned char* bytes = reinterpret_cast<unsigned char*>(values.data());
            // When the buffer is not the overlapping argument it begins right behind the row's
            // values, still in the same vector. Comparing the vector therefore compares the
            // encoded bytes too, and the outcome's own bytes can stay empty.
            return over == BUFFER ? bytes + at : bytes + 4 * row.paramCount;
        }
        int32_t* Reply(Over over, uint32_t at) { return over == REPLY_SIZE ? &values[at] : &reply; }
        uint32_t* Fail(Over over, uint32_t at) {
            // An int32_t may be accessed through its unsigned counterpart, so this cast does not
            // break the aliasing rules.
            return over == FAIL_INDEX ? reinterpret_cast<uint32_t*>(&values[at]) : &failIndex;
        }
    };
    // One run through the table's Encode, in fresh memory, so that nothing carries over from the
    // run it is compared with.
    const auto table = [](const BltCommand& row, Over over, uint32_t at) {
        Call call(row);
        const int32_t code = pvimboblt->Encode(row.mnemonic, row.modes, row.paramCount, call.values.data(),
                                               row.length, call.Buffer(row, over, at), call.Reply(over, at),
                                               call.Fail(over, at), &call.text);
        return Outcome{code, call.text, call.failIndex, call.reply, call.values, {}};
    };
    const auto objects = [](const BltCommand& row, Over over, uint32_t at) {
        Call call(row);
        *call.Fail(over, at) = 0;
        // Has to come after the failure index is cleared. If that index lies over value 0, the
        // opcode must win; in the opposite order value 0 would end as zero.
        call.values[0] = row.opcode;
        // This step also turns relative values into distances, so the reply expression and the
        // packing after it read the adjusted values.
        const int32_t code = row.CheckValues(row.paramCount, call.values.data(), call.Fail(over, at));
        if (code == BLT_OK) {
            *call.Reply(over, at) = row.ReplySize(row.paramCount, call.values.data());
            // Packing comes after the reply size is stored, so a reply lying over an operand is
            // what gets packed. For pwr with the reply over value 1, the reply of 1 replaces the
            // operand, and byte 1 is encoded from it.
            row.EncodeValues(row.paramCount, call.values.data(), row.length, call.Buffer(row, over, at));
        }
        call.text = BltMessageText(code);
        return Outcome{code, call.text, call.failIndex, call.reply, call.values, {}};
    };
    for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
        const BltCommand& row = *pvimboblt->commands[i];
        for (const Over over : {FAIL_INDEX, REPLY_SIZE, BUFFER}) {
            // The buffer is tried at every byte of the values, including positions that split a
            // value, while the two integer arguments need a whole value and move by element.
            for (uint32_t at = 0; at < (over == BUFFER ? 4 * row.paramCount : row.paramCount); ++at) {
                SCOPED_TRACE(std::to_string(i + 1) + " " + row.mnemonic + " over " + std::to_string(over) + " at " +
                             std::to_string(at));
                // The comparison includes the message pointer, so the table must hand out the very
                // string that BltMessageText returns.
                EXPECT_TRUE(table(row, over, at) == objects(row, over, at));
            }
        }
    }
    // The values pass when nothing lies over them: the comparison above is not between failures.
    for (uint32_t i = 0; i < pvimboblt->commandCount; ++i) {
        const BltCommand& row = *pvimboblt->commands[i];
        // Fresh values are needed for each row, since encoding changes the opcode and relative
        // values in place.
        std::vector<int32_t> values = AcceptedValues(row);
        unsigned char buffer[8] = {};
        EXPECT_EQ(pvimboblt->Encode(row.mnemonic, row.modes, row.paramCount, values.data(), 8, buffer, nullptr,
                                    nullptr, nullptr),
                  BLT_OK)
            << row.mnemonic;
    }
}

// Too many rows for the plan: the rows are walked, with the same answers. Whole
// copies of the table, so that the first and the last row of each mnemonic keep their kind.
TEST(FindCommand, ATableBeyondThePlanGivesTheSameAnswers) {
    std::vector<const BltCommand*> rows;
    // The modulo repeats the pointers, not the rows, so a row found in the first copy is still the
    // library's own object and RowNumber can place it.
    for (uint32_t i = 0; i < 3 * pvimboblt->commandCount; ++i) rows.push_back(pvimboblt->commands[i % pvimboblt->commandCount]);
    // Guards the premise: if the library's table shrank so far that three copies fit the plan, the
    // test would stop exercising the walk over the rows and must fail here instead.
    ASSERT_GT(rows.size(), 128u);  // the most rows a plan holds
    const BltBytecodeLookupTable large("large", 6, 3, 20, 200, 1, static_cast<uint32_t>(rows.size()), rows.data());
    ExpectLookups(large);
}

TEST(FindOpcode, FindsTheFirstRowWithTheOpcode) {
    // 0x14 belongs to both "setv" rows, 53 and 54, and the first is expected. 0x114 has the same
    // low byte but must not match, so the opcode has to be compared in full and not cut to a byte;
    // -1 must not pass for 0xFF or serve as an index.
    const struct {
        int32_t opcode;
        int32_t code;
        uint32_t row;
    } cases[] = {
        {0x14,  BLT_OK,                53},
        {0x10,  BLT_OK,                1},
        {0xE2,  BLT_OK,                32},
        {0x60,  BLT_OK,                4},
        {0xF7,  BLT_OK,                88},
        {0x02,  BLT_OK,                30},
        {0x00,  BLT_ERR_UNKNOWNOPCODE, 0},
        {0x01,  BLT_ERR_UNKNOWNOPCODE, 0},
        {0xFF,  BLT_ERR_UNKNOWNOPCODE, 0},
        {0x114, BLT_ERR_UNKNOWNOPCODE, 0},
        {-1,    BLT_ERR_UNKNOWNOPCODE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opcode);
        // An arbitrary real row, so that a failure has to overwrite it with null.
        const BltCommand* found = pvimboblt->commands[5];
        const char* text = "unset";
        EXPECT_EQ(pvimboblt->FindOpcode(c.opcode, &found, &text), c.code);
        EXPECT_EQ(RowNumber(found), c.row);
        if (c.code == BLT_OK) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(found, nullptr);
            EXPECT_STREQ(text, "Unknown opcode");
        }
    }
    const BltCommand* found = nullptr;
    // ASSERT rather than EXPECT, because the lines below dereference the row.
    ASSERT_EQ(pvimboblt->FindOpcode(0x10, &found, nullptr), BLT_OK);
    EXPECT_STREQ(found->name, "KNAliveOrNot");
    EXPECT_STREQ(found->mnemonic, "ping");
}

TEST(Messages, TextsByIndexAndByCode) {
    const char* const texts[] = {
        "",
        "Value is outside range",
        "Zero or more than one range was found",
        "No range information could be found for the source",
        "No range information could be found",
        "No following number for the source",
        "No arguments to encode",
        "Unknown opcode",
        "The opcode value does not match the table",
        "Wrong number of arguments",
        "Value is below valid range",
        "Value is above valid range",
        "The opcode is not allowed in this mode",
        "The line contained more byte codes than expected",
        "The line did not contain as many byte codes as expected",
        "The file could not be opened for reading",
        "The label has not been defined with the current scope",
        "The command with the given number of parameters could not be found",
    };
    // A message can be asked for by its bare index or by the full failure code, whose low part is
    // that index. Both must lead to the same text.
    for (int32_t i = 0; i < 0x12; ++i) {
        EXPECT_STREQ(BltMessageText(i), texts[i]) << i;
        EXPECT_STREQ(BltMessageText(BltCode(0xE1010000u | static_cast<uint32_t>(i))), texts[i]) << i;
    }
    // 0x12 is 18, the first index after the eighteen texts. Callers have to expect null for a
    // number without a message, in the bare form and in the full one below.
    EXPECT_EQ(BltMessageText(0x12), nullptr);
    EXPECT_EQ(BltMessageText(BltCode(0xE1010017)), nullptr);

    const int32_t codes[] = {BLT_ERR_RANGECOUNT, BLT_ERR_NOSOURCERANGE, BLT_ERR_NORANGE,
                             BLT_ERR_NOARGUMENTS, BLT_ERR_UNKNOWNOPCODE, BLT_ERR_ARGUMENTCOUNT,
                             BLT_ERR_BELOWRANGE, BLT_ERR_ABOVERANGE, BLT_ERR_MODE};
    for (int32_t code : codes) EXPECT_LT(code, 0) << "failures carry the top bit";
}

// ---- Small tables of the tests' own --------------------------------------------------------

// A field of each shape the brick's table never has: two ranges without a selector, no range
// at all, a selector with nothing after it.
struct OddTable {
    // Members are constructed in the order they are declared, so ranges stand before the fields
    // that point at them, then come the fields, the rows and the table. The pointers lead into
    // this same object, so it must stay in place for as long as its table is used.
    BltRange low{"low", 2, 0, 9};
    BltRange high{"high", 3, 10, 19};
    BltRange source{"source", BLT_SOURCE_NONE, 0, 24};
    BltRange opcodeRange{"opcode", BLT_SOURCE_NONE, 0, 247};
    const BltRange* two[2] = {&low, &high};
    const BltRange* selector[1] = {&source};
    const BltRange* op[1] = {&opcodeRange};
    BltParameter opcode{"opcode", BLT_PARAM_VALUE, 8, 0, 1, op};
    BltParameter twoRanges{"two", BLT_PARAM_VALUE, 8, 8, 2, two};
    // Sits in byte 2, behind the selector's byte, which is why the row PickNone is three bytes
    // long.
    BltParameter noRanges{"none", BLT_PARAM_VALUE, 8, 16, 0, nullptr};
    // Starts at bit 8 like twoRanges, so in the row PickTwo both fields share byte 1 and the later
    // one overwrites bits of the earlier. The tests look at that row's result codes and leave its
    // bytes alone.
    BltParameter pick{"pick", BLT_PARAM_SOURCE, 6, 8, 1, selector};
    const BltParameter* plainTwo[2] = {&opcode, &twoRanges};
    const BltParameter* pickNone[3] = {&opcode, &pick, &noRanges};
    const BltParameter* pickTwo[3] = {&opcode, &pick, &twoRanges};
    const BltParameter* pickLast[2] = {&opcode, &pick};
    // The rows cover the odd shapes one by one: two ranges without a selector, a selector before a
    // field without ranges, a selector before a field with two, and a selector at the end. All are
    // in program mode, so the mode plays no part in the failures.
    BltCommand rows[4] = {
        {"PlainTwo", "ptwo",  P, 0x02, 2, "1", 2, plainTwo},
        {"PickNone", "pnone", P, 0x03, 3, "1", 3, pickNone},
        {"PickTwo",  "ptwo3", P, 0x04, 2, "1", 3, pickTwo},
        {"PickLast", "plast", P, 0x05, 2, "1", 2, pickLast},
    };
    const BltCommand* list[4] = {&rows[0], &rows[1], &rows[2], &rows[3]};
    BltBytecodeLookupTable table{"odd", 1, 1, 20, 0, 0, 4, list};
};

TEST(OddTables, RangeFailuresTheBrickNeverShows) {
    OddTable odd;
    // In "ptwo3" the selector decides which range applies. Source 2 picks 0 to 9 and accepts 5;
    // source 3 picks 10 to 19, accepts 15 and finds 5 too low; source 4 matches neither range.
    // Those failures carry index 1, the selector's, although the refused value is at 2. "ptwo" has
    // no selector to choose between its two ranges, so even a value lying in one of them fails.
    const struct {
        const char* mnemonic;
        std::vector<int32_t> values;
        int32_t code;
        uint32_t failIndex;
    } cases[] = {
        {"ptwo",  {0, 5},      BLT_ERR_RANGECOUNT,    1},
        {"pnone", {0, 2, 5},   BLT_ERR_NORANGE,       1},
        {"ptwo3", {0, 2, 5},   BLT_OK,                0},
        {"ptwo3", {0, 3, 15},  BLT_OK,                0},
        {"ptwo3", {0, 3, 5},   BLT_ERR_BELOWRANGE,    1},
        {"ptwo3", {0, 4, 5},   BLT_ERR_NOSOURCERANGE, 1},
        {"plast", {0, 2},      BLT_ERR_NOSOURCEVALUE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mnemonic);
        // A copy, because Encode writes the opcode into the values and the cases are const.
        std::vector<int32_t> values = c.values;
        unsigned char buffer[3] = {};
        int32_t reply = UNWRITTEN;
        uint32_t failIndex = 99;
        const char* text = nullptr;
        EXPECT_EQ(odd.table.Encode(c.mnemonic, P, static_cast<uint32_t>(values.size()), values.data(), 3,
                                   buffer, &reply, &failIndex, &text),
                  c.code);
        EXPECT_STREQ(text, BltMessageText(c.code));
        if (c.code != BLT_OK) {
            EXPECT_EQ(failIndex, c.failIndex);
        }
    }
    // Checked on its own, a field without ranges reports the wrong number of ranges. Reached
    // through a selector, as in "pnone" above, the same field reports that there is no range.
    EXPECT_EQ(odd.noRanges.CheckValue(0), BLT_ERR_RANGECOUNT);
    // The source comes first, then the value. 10 is the lowest value of the range for source 3, so
    // the bounds are inclusive.
    EXPECT_EQ(odd.twoRanges.CheckSourceValue(3, 10), BLT_OK);
}

// Mnemonics longer than the plan's key, the same in their first eight bytes, in both orders of
// the rows; a text that shares the key but is no row's is not found.
TEST(OddTables, LongMnemonicsAreToldApartByTheirWholeText) {
    // The two mnemonics differ only in their thirteenth character. The rows also differ in mode,
    // opcode and reply size, so picking the wrong one shows up in the lookup and in the encoded
    // result.
    BltRange opcodeRange{"opcode", BLT_SOURCE_NONE, 0, 247};
    const BltRange* op[1] = {&opcodeRange};
    BltParameter opcode{"opcode", BLT_PARAM_VALUE, 8, 0, 1, op};
    const BltParameter* fields[1] = {&opcode};
    BltCommand rows[2] = {
        {"First",  "longmnemonic1", P, 0x11, 1, "1", 1, fields},
        {"Second", "longmnemonic2", D, 0x22, 1, "2", 1, fields},
    };
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        // Both orders are tried so that neither row can be found merely by being the first with
        // the shared key.
        const BltCommand* list[2] = {&rows[reversed ? 1 : 0], &rows[reversed ? 0 : 1]};
        const BltBytecodeLookupTable table{"long", 1, 1, 20, 0, 0, 2, list};
        const BltCommand* found = nullptr;
        EXPECT_EQ(table.FindCommand("longmnemonic1", P, 1, &found, nullptr), BLT_OK);
        EXPECT_EQ(found, &rows[0]);
        EXPECT_EQ(table.FindCommand("longmnemonic2", D, 1, &found, nullptr), BLT_OK);
        EXPECT_EQ(found, &rows[1]);
        // The text belongs to the direct-mode row, so program mode has to fail on the mode.
        // Mistaking it for the other row, which does allow program mode, would give a success.
        EXPECT_EQ(table.FindCommand("longmnemonic2", P, 1, &found, nullptr), BLT_ERR_MODE);
        EXPECT_EQ(table.FindCommand("longmnemonic3", P, 1, &found, nullptr), BLT_ERR_UNKNOWNOPCODE);
        // Exactly the shared eight characters: a match on the key without comparing the rest of
        // the text would accept it.
        EXPECT_EQ(table.FindCommand("longmnem", P, 1, &found, nullptr), BLT_ERR_UNKNOWNOPCODE);
        int32_t values[1] = {0};
        unsigned char buffer[1] = {};
        int32_t reply = 0;
        EXPECT_EQ(table.Encode("longmnemonic2", D, 1, values, 1, buffer, &reply, nullptr, nullptr), BLT_OK);
        EXPECT_EQ(buffer[0], 0x22);
        // The reply of 2 comes from the second row's expression; the first row would have given 1.
        EXPECT_EQ(reply, 2);
    }
}

// With no rows the list pointer is null, so both lookups must settle the answer from the count
// before they read it.
TEST(OddTables, EmptyTableFindsNothing) {
    BltBytecodeLookupTable empty("empty", 0, 0, 0, 0, 0, 0, nullptr);
    const BltCommand* found = nullptr;
    const char* text = nullptr;
    EXPECT_EQ(empty.FindOpcode(0x10, &found, &text), BLT_ERR_UNKNOWNOPCODE);
    EXPECT_EQ(found, nullptr);
    EXPECT_STREQ(text, "Unknown opcode");
    EXPECT_EQ(empty.FindCommand("ping", D, 1, &found, &text), BLT_ERR_UNKNOWNOPCODE);
}

TEST(OddTables, CheckValuesChecksTheValuesGivenButNoneBeyondTheFields) {
    const BltCommand* setv = nullptr;
    ASSERT_EQ(pvimboblt->FindCommand("setv", P, 4, &setv, nullptr), BLT_OK);
    uint32_t failIndex = 99;
    // A value beyond the row's fields has no field to be checked against.
    int32_t six[6] = {0x14, 1, 2, 3, 4, 5};
    // Surplus values are refused for the call as a whole, so the index is 0 and not the position
    // of the first value too many.
    EXPECT_EQ(setv->CheckValues(6, six, &failIndex), BLT_ERR_ARGUMENTCOUNT);
    EXPECT_EQ(failIndex, 0u);
    // Fewer values than fields: those given are checked, and only those.
    int32_t two[2] = {0x14, 1};
    // Encode would refuse this count when looking up the row. Called directly, CheckValues accepts
    // an incomplete line, so success here does not mean the row can be encoded.
    EXPECT_EQ(setv->CheckValues(2, two, &failIndex), BLT_OK);
    int32_t twoBad[2] = {0x14, 18};
    // Variables in program mode end at 17, so 18 is refused by its own range and reported at its
    // own index.
    EXPECT_EQ(setv->CheckValues(2, twoBad, &failIndex), BLT_ERR_ABOVERANGE);
    EXPECT_EQ(failIndex, 1u);
    // A selector as the last value given has no value after it to check.
    int32_t three[3] = {0x14, 1, 2};
    // The selector 2 is itself in range, but its check needs the value that follows. The failure
    // is reported at the selector.
    EXPECT_EQ(setv->CheckValues(3, three, &failIndex), BLT_ERR_NOSOURCEVALUE);
    EXPECT_EQ(failIndex, 2u);
    int32_t four[4] = {0x14, 1, 2, 3};
    EXPECT_EQ(setv->CheckValues(4, four, &failIndex), BLT_OK);
}

// A table derived from the library's: Encode finds its rows through the override of FindCommand.
struct Aliased : BltBytecodeLookupTable {
    using BltBytecodeLookupTable::BltBytecodeLookupTable;
    // Compares with strcmp, so unlike the library's no-values path it needs a mnemonic that is not
    // null.
    int32_t FindCommand(const char* mnemonic, uint32_t modeMask, uint32_t valueCount, const BltCommand** found,
                        const char** errorText) const override {
        const char* own = std::strcmp(mnemonic, "alias") == 0 ? "pwr" : mnemonic;
        // The qualified name calls the base version directly. An unqualified call would dispatch
        // to this override again and never return.
        return BltBytecodeLookupTable::FindCommand(own, modeMask, valueCount, found, errorText);
    }
};

TEST(DerivedTable, EncodeFindsItsRowsThroughTheOverride) {
    // Uses the library's own row list, so the result differs from the library's only by the
    // override.
    const Aliased table{"aliased", 6, 3, 20, 200, 1, pvimboblt->commandCount, pvimboblt->commands};
    // "pwr" shows that ordinary names still pass through the override, and "alias" that Encode
    // really consults it, since no row of the table carries that text.
    for (const char* mnemonic : {"pwr", "alias"}) {
        SCOPED_TRACE(mnemonic);
        int32_t values[4] = {0, 3, 2, 7};
        unsigned char buffer[4] = {};
        int32_t reply = UNWRITTEN;
        const char* text = nullptr;
        ASSERT_EQ(table.Encode(mnemonic, P, 4, values, 4, buffer, &reply, nullptr, &text), BLT_OK);
        EXPECT_EQ(blt_test::Hex(buffer, 4), "13 03 02 07");
        EXPECT_EQ(reply, 1);
        EXPECT_STREQ(text, "");
    }
    int32_t values[4] = {0, 3, 2, 7};
    // The library's table has no such mnemonic, so the call fails at the lookup, before the null
    // buffer would matter.
    EXPECT_EQ(pvimboblt->Encode("alias", P, 4, values, 0, nullptr, nullptr, nullptr, nullptr), BLT_ERR_UNKNOWNOPCODE);
}

// The fields have no ranges because EncodeValue packs without checking; range checks are a
// separate, earlier step.
TEST(EncodeValue, PacksAnyWidthAtAnyBit) {
    BltParameter wide("wide", BLT_PARAM_VALUE, 32, 4, 0, nullptr);
    BltParameter wider("wider", BLT_PARAM_VALUE, 40, 4, 0, nullptr);
    BltParameter twelve("twelve", BLT_PARAM_VALUE, 12, 3, 0, nullptr);
    BltParameter word("word", BLT_PARAM_VALUE, 16, 8, 0, nullptr);
    BltParameter whole("whole", BLT_PARAM_VALUE, 40, 0, 0, nullptr);
    // The value is cut to the field's width, shifted to its bit and merged with the neighbouring
    // bits. 0xABC << 3 = 0x55E0 gives E0 55; over a fill of FF bits 0-2 and bit 15 stay set,
    // giving E7 D5. 0x7ABC loses its top digit and packs like 0xABC. In the 32-bit case at bit 4
    // the value spans five bytes, and the outer halves of the first and last keep their F: 8F 67
    // 45 23 F1.
    const struct {
        const char* label;
        const BltParameter* field;
        int32_t value;
        unsigned char fill;
        uint32_t bufferLength;
        const char* bytes;
    } cases[] = {
        {"32 bits at bit 4",        &wide,   -1,          0x00, 6, "F0 FF FF FF 0F 00"},
        {"32 bits, kept low bits",  &wide,   0x12345678,  0xFF, 6, "8F 67 45 23 F1 FF"},
        {"40 bits act as 32",       &wider,  -1,          0x00, 6, "F0 FF FF FF 0F 00"},
        {"12 bits at bit 3",        &twelve, 0xABC,       0x00, 3, "E0 55 00"},
        {"12 bits, neighbours kept", &twelve, 0xABC,      0xFF, 3, "E7 D5 FF"},
        {"value wider than field",  &twelve, 0x7ABC,      0x00, 3, "E0 55 00"},
        {"cut at buffer length",    &wide,   -1,          0x00, 2, "F0 FF 00 00 00 00"},
        {"whole bytes, neighbours kept", &word, 0x12345,  0xFF, 6, "FF 45 23 FF FF FF"},
        {"whole bytes cut at buffer length", &word, 0x2345, 0xFF, 2, "FF 45 FF FF FF FF"},
        {"40 whole bits act as 32", &whole,  0x12345678,  0x00, 6, "78 56 34 12 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Always six bytes, even where bufferLength is smaller, so that bytes beyond the given
        // length can be checked for the fill.
        unsigned char buffer[6];
        std::memset(buffer, c.fill, sizeof buffer);
        EXPECT_EQ(c.field->EncodeValue(c.value, c.bufferLength, buffer), 0);
        // The text of n bytes has 3n - 1 characters, so dividing by 3 and adding 1 gives n back:
        // "E0 55 00" has 8, and 8 / 3 + 1 = 3.
        EXPECT_EQ(blt_test::Hex(buffer, std::strlen(c.bytes) / 3 + 1), c.bytes);
    }
}

TEST(EncodeValue, ExtremeSignedDistancesAreWellDefined) {
    BltParameter far("far", BLT_PARAM_VALUE | BLT_PARAM_SIGNED_RELATIVE, 16, 16, 0, nullptr);
    // The field starts at byte 2, but INT32_MIN - 2 would overflow, so the adjustment is expected
    // to stop at INT32_MIN. At the other end there is room and 2 is subtracted as usual.
    EXPECT_EQ(far.AdjustValue(INT32_MIN), INT32_MIN);
    EXPECT_EQ(far.AdjustValue(INT32_MAX), INT32_MAX - 2);
    unsigned char buffer[4] = {};
    // The magnitude of INT32_MIN does not fit an int32_t, so it cannot be had by plain negation.
    // Its low fifteen bits are zero, which leaves the direction bit alone: 80 00 from byte 2 on.
    far.EncodeValue(INT32_MIN, 4, buffer);
    EXPECT_EQ(blt_test::Hex(buffer, 4), "00 00 80 00");
}

// Letters stand for the operands in either case: A is value 1, here 64, B is 10, C is -3, D is 7
// and E is 2.
TEST(ReplySize, EvaluatesTheExpressionOverTheValues) {
    const int32_t values[] = {0x63, 64, 10, -3, 7, 2};
    const struct {
        const char* text;
        uint32_t valueCount;
        int32_t expected;
    } cases[] = {
        {"1+B",     3, 11},
        {"1+b",     3, 11},
        {"0",       3, 0},
        {"26",      3, 26},
        {"A",       3, 64},
        {"E",       6, 2},
        {"2*3+1",   1, 7},
        {"1+2*3",   1, 7},
        {"10-2-3",  1, 5},
        {"10-2+3",  1, 11},
        {"10-2*3",  1, 4},
        {"(1+2)*3", 1, 9},
        {"7/2",     1, 3},
        {"-7/2",    1, -3},
        {"C*-D",    6, 21},
        {"+4",      1, 4},
        {"B/(C+3)", 6, 0},
        // Not of the form: 0, and no error.
        {"1/0",     1, 0},
        {"(1/0)+5", 1, 0},
        {"(1+2",    1, 0},
        {"1 ",      1, 0},
        {"F",       6, 0},
        {"",        1, 0},
        {"1+",      1, 0},
        {"E",       3, 0},
        {"99999999999", 1, 0},
        // Plain numbers, on both sides of the most digits that cannot overflow.
        {"007",        1, 7},
        {"123456789",  1, 123456789},
        {"2147483647", 1, 2147483647},
        {"2147483648", 1, 0},
        {"12a",        1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The row has no fields, so the letters are bounded by the valueCount passed to ReplySize
        // and not by the row's own count.
        BltCommand row("Reply", "reply", P, 0x63, 4, c.text, 0, nullptr);
        EXPECT_EQ(row.ReplySize(c.valueCount, values), c.expected);
    }
}

TEST(IsEqual, ComparesEveryFieldDownToTheRanges) {
    // The result is an int, 1 or 0, and a null argument counts as unequal.
    EXPECT_EQ(pvimboblt->IsEqual(pvimboblt), 1);
    EXPECT_EQ(pvimboblt->IsEqual(nullptr), 0);

    // Two separate objects with the same contents: their ranges, fields and rows lie at different
    // addresses, so equality has to follow the pointers and compare what they lead to.
    OddTable a;
    OddTable b;
    EXPECT_EQ(a.table.IsEqual(&b.table), 1);
    EXPECT_EQ(a.table.IsEqual(pvimboblt), 0);

    // Shares the very rows of a and differs in one number of the header, so matching rows alone
    // must not be enough.
    BltBytecodeLookupTable reserved("odd", 1, 1, 20, 0, 1, 4, a.list);
    EXPECT_EQ(a.table.IsEqual(&reserved), 0);

    // One range bound deep inside a row.
    BltRange otherHigh("high", 3, 10, 20);
    // Reuses b's first range, so the upper bound of 20 instead of 19 is the sole difference, and
    // it has to surface through the field and then through the row.
    const BltRange* two[2] = {&b.low, &otherHigh};
    BltParameter twoRanges("two", BLT_PARAM_VALUE, 8, 8, 2, two);
    EXPECT_EQ(b.twoRanges.IsEqual(&twoRanges), 0);
    const BltParameter* params[2] = {&b.opcode, &twoRanges};
    BltCommand row("PlainTwo", "ptwo", P, 0x02, 2, "1", 2, params);
    EXPECT_EQ(b.rows[0].IsEqual(&row), 0);
    EXPECT_EQ(a.rows[0].IsEqual(&b.rows[0]), 1);
}

// Callers may pass texts from temporary or reused memory, since a row does not keep the pointers.
TEST(Objects, KeepTheirOwnCopyOfEachText) {
    char name[] = "Changing";
    char mnemonic[] = "chg";
    char reply[] = "1+B";
    BltCommand row(name, mnemonic, P, 0x02, 1, reply, 0, nullptr);
    // Overwrites the sources after construction. A row that had stored the pointers would now show
    // the new texts. Each replacement is no longer than the text it covers, so it fits the array.
    std::strcpy(name, "XXXXXXX");
    std::strcpy(mnemonic, "zzz");
    std::strcpy(reply, "0");
    EXPECT_STREQ(row.name, "Changing");
    EXPECT_STREQ(row.mnemonic, "chg");
    // The stored length excludes the terminator and belongs to the row's own copy.
    EXPECT_EQ(row.mnemonicLength, 3u);
    EXPECT_STREQ(row.replySize, "1+B");
}

}  // namespace
