// Golden tests of the whole assembler: every cases/NAME.asm is assembled against the brick's
// table and all that translate returns is compared with cases/NAME.expected, which holds the
// result, then one line per message, one per block, and what reached the writer, if anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blt.h"
#include "bytr.h"
#include "registry.h"
#include "streams.h"

namespace {

const std::filesystem::path CASES = VIMBO_CASES_DIR;

std::string Escape(const unsigned char* bytes, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\\': text += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                text += hex;
            } else {
                text += static_cast<char>(c);
            }
        }
    }
    return text;
}

const char* KindName(int32_t kind) {
    switch (kind) {
    case BCL_INFO:    return "info";
    case BCL_TASK:    return "task";
    case BCL_SUB:     return "sub";
    case BCL_COMMAND: return "command";
    case BCL_MESSAGE: return "message";
    }
    return "unknown";
}

// One line per message: msg <kind> 0x<code> <text>. A size that disagrees with the text
// shows in the line, so it fails the comparison.
void RenderMessages(std::ostringstream& out, const _bcl* messages) {
    for (const _bcl* m = messages; m != nullptr; m = m->next) {
        const size_t length = m->data != nullptr ? std::strlen(reinterpret_cast<char*>(m->data)) : 0;
        char head[64];
        std::snprintf(head, sizeof head, "msg %s 0x%08X ", KindName(m->kind),
                      static_cast<uint32_t>(m->id));
        out << head << Escape(m->data, length);
        if (m->size != length + 1 || m->calls != 0 || m->replySize != 0) {
            out << " [size " << m->size << " calls " << m->calls << " reply " << m->replySize << "]";
        }
        out << '\n';
    }
}

// One line per block: <kind> <id> size <n> calls 0x<bits> reply <n>: <bytes>.
void RenderBlocks(std::ostringstream& out, const _bcl* blocks) {
    for (const _bcl* b = blocks; b != nullptr; b = b->next) {
        char head[96];
        std::snprintf(head, sizeof head, "%s %d size %u calls 0x%02X reply %d:", KindName(b->kind),
                      b->id, b->size, b->calls, b->replySize);
        out << head;
        for (uint32_t i = 0; i < b->size; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", b->data[i]);
            out << byte;
        }
        out << '\n';
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a caller of translate sees: the result, the messages, the blocks and the characters
// that went to the writer; with blocksOnly, the blocks alone, after the result if it is not 0.
std::string Translated(IReader& reader, bool blocksOnly) {
    FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        return "cannot make the writer's file";
    }
    CFileWriter writer(sink);
    CFileRegistry registry;
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    const uint32_t result = translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages);

    std::ostringstream out;
    if (!blocksOnly || result != 0) {
        char line[32];
        std::snprintf(line, sizeof line, "result 0x%08X\n", result);
        out << line;
    }
    if (!blocksOnly) RenderMessages(out, messages);
    RenderBlocks(out, blocks);
    std::fflush(sink);
    std::rewind(sink);
    std::string written;
    for (int c; (c = std::fgetc(sink)) != EOF;) {
        written += static_cast<char>(c);
    }
    std::fclose(sink);
    if (!blocksOnly && !written.empty()) {
        out << "writer " << Escape(reinterpret_cast<const unsigned char*>(written.data()), written.size())
            << '\n';
    }
    free_bytecodelist(blocks);
    free_bytecodelist(messages);
    return out.str();
}

std::string Assemble(const std::string& name) {
    // Include names are written relative to the cases folder; the registry finds them there.
    setenv("VIMBO_INCLUDE", CASES.c_str(), 1);
    CTextFileReader reader;
    if (!reader.Open((CASES / (name + ".asm")).c_str()) || !reader.SetName((name + ".asm").c_str())) {
        return "cannot open the source";
    }
    return Translated(reader, false);
}

// The blocks of a source in memory.
std::string BlocksOf(const std::string& source) {
    CMemoryReader reader;
    if (!reader.Open(source.c_str())) return "cannot open the source";
    return Translated(reader, true);
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(CASES)) {
        if (entry.path().extension() == ".asm") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, MatchesExpected) {
    const std::filesystem::path expected = CASES / (GetParam() + ".expected");
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected << " is missing";
    EXPECT_EQ(ReadFile(expected), Assemble(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Operators of one level chain leftwards without any bound but the line's length, so a long
// chain must neither overflow the parser's stack nor recurse when it is evaluated and freed.
TEST(LongExpression, ChainOfAHundredThousandTermsAssembles) {
    std::string source = "setv 0, 2, 0";
    for (int i = 0; i < 50000; ++i) {
        source += " + 1 - 1";
    }
    source += " + 1\n";
    EXPECT_EQ("command -1 size 5 calls 0x00 reply 1: 14 00 02 01 00\n", BlocksOf(source));
}

// A block keeps the parameters of all its statements until it is emitted: a hundred statements
// of three parameters each, the last an expression of labels, come out as written.
TEST(LongBlock, EveryParameterOfAHundredStatements) {
    std::string source = "task 0\ntop:";
    std::string expected = "task 0 size 505 calls 0x00 reply 1:";
    for (int i = 0; i < 100; ++i) {
        source += " setv " + std::to_string(i % 16) + ", 2, " + std::to_string(300 * i) + "\n";
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, " 14 %02X 02 %02X %02X", i % 16, (300 * i) & 0xFF, (300 * i) >> 8);
        expected += bytes;
    }
    source += "setv 1, 2, (top - top) * 3 + 1\nendt\n";
    expected += " 14 01 02 01 00\n";
    EXPECT_EQ(expected, BlocksOf(source));
}

// A source that is one error after another stops at the limit of error messages, however
// long it is: 10^6 unrecognised characters give the limit's messages and the stop.
TEST(ErrorLimit, EndlessErrorsStopTheAssembly) {
    const std::string source(1000000, '@');
    CMemoryReader reader;
    ASSERT_TRUE(reader.Open(source.c_str()));
    ASSERT_TRUE(reader.SetName("at.asm"));
    CFileWriter writer;
    CFileRegistry registry;
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    EXPECT_EQ(0xFFFFFFFFu, translate(pvimboblt, &registry, &reader, &writer, &blocks, &messages));
    EXPECT_EQ(nullptr, blocks);
    std::vector<std::string> texts;
    for (const _bcl* m = messages; m != nullptr; m = m->next) {
        texts.emplace_back(reinterpret_cast<const char*>(m->data));
    }
    ASSERT_EQ(texts.size(), 300u + 2);
    EXPECT_EQ(texts[0], "-> at.asm\n");
    EXPECT_EQ(texts[300], "Error - line 1   : Unrecognised character '@'\n");
    EXPECT_EQ(texts[301], "Error: Assembly stopped after 300 errors\n");
    EXPECT_LT(reader.Position(), 1000);
    free_bytecodelist(messages);
}

// The report of an assembled block gives its number two columns at least, as many as it has
// digits beyond that; a table of many blocks shows numbers of every width.
TEST(AssembledReport, BlockNumbersOfEveryWidth) {
    const BltBytecodeLookupTable wide("wide", 1000, 1000, pvimboblt->maxTransferSize, pvimboblt->reserved1,
                                      pvimboblt->reserved2, pvimboblt->commandCount, pvimboblt->commands);
    CMemoryReader reader;
    ASSERT_TRUE(reader.Open("task 7\nsetv 0, 2, 0\nendt\n"
                            "task 42\nsetv 0, 2, 0\nsetv 1, 2, 0\nendt\n"
                            "sub 123\nsetv 0, 2, 0\nends\n"
                            "sub 0\nsetv 0, 2, 0\nends\n"));
    ASSERT_TRUE(reader.SetName("wide.asm"));
    CFileWriter writer;
    CFileRegistry registry;
    _bcl* blocks = nullptr;
    _bcl* messages = nullptr;
    EXPECT_EQ(0u, translate(&wide, &registry, &reader, &writer, &blocks, &messages));
    std::vector<std::string> texts;
    for (const _bcl* m = messages; m != nullptr; m = m->next) {
        texts.emplace_back(reinterpret_cast<const char*>(m->data));
    }
    const std::vector<std::string> expected = {
        "-> wide.asm\n",
        "Success: Task  7 assembled in 5 bytes\n",
        "Success: Task 42 assembled in 10 bytes\n",
        "Success: Sub  123 assembled in 5 bytes\n",
        "Success: Sub   0 assembled in 5 bytes\n",
        "<-\n",
    };
    EXPECT_EQ(expected, texts);
    free_bytecodelist(blocks);
    free_bytecodelist(messages);
}

}  // namespace
