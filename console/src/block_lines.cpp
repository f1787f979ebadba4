// Block lines are the bulk of bytr's output, so they are built in one buffer with a digit
// table and written once per block.
#include "block_lines.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "blt.h"
#include "disassemble.h"
#include "output.h"
#include "trace.h"

namespace console {
namespace {

// Turns a list of assembled blocks into text and hands each finished block to WriteOut in one
// piece. PrintBlocks puts the bytes straight after the header; PrintListing cuts them into
// statements, using the trace where it has a match and the decoder otherwise. Both reuse one
// string across blocks and stop at the first failed write. Hex digits come from this table of
// pairs: byte 0x2f finds '2' at index 94 and 'f' at 95.
constexpr std::array<char, 512> kHexPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
    }
    return pairs;
}();

// Per byte its blank and two digits, and one byte more, so that each goes out in one store of
// four bytes; the next byte's store covers the extra one.
constexpr std::array<std::array<char, 4>, 256> kBlankHex = [] {
    std::array<std::array<char, 4>, 256> words{};
    for (size_t i = 0; i < 256; ++i) {
        words[i] = {' ', kHexPairs[2 * i], kHexPairs[2 * i + 1], ' '};
    }
    return words;
}();

// The longest header: the longest kind, and numbers of ten digits and a sign.
constexpr size_t kHeaderRoom = 64;

void AppendHex(std::string& line, uint8_t byte) { line.append(&kHexPairs[2 * byte], 2); }

char* Put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

disasm::BlockKind KindOf(const _bcl& block) {
    // A kind other than task or sub counts as a direct command.
    return block.kind == BCL_TASK  ? disasm::BlockKind::TASK
           : block.kind == BCL_SUB ? disasm::BlockKind::SUB
                                   : disasm::BlockKind::COMMAND;
}

// "task 1 size 4 calls 0x04:" at out, which has kHeaderRoom bytes; the place after it.
char* PutHeader(char* out, const _bcl& block) {
    out = Put(out, disasm::KindName(KindOf(block)));
    *out++ = ' ';
    out = std::to_chars(out, out + 11, block.id).ptr;
    out = Put(out, " size ");
    out = std::to_chars(out, out + 10, block.size).ptr;
    out = Put(out, " calls 0x");
    out = Put(out, {&kHexPairs[2 * (block.calls & 0xFFu)], 2});
    *out++ = ':';
    return out;
}

void AppendHeader(std::string& line, const _bcl& block) {
    char header[kHeaderRoom];
    line.append(header, PutHeader(header, block));
}

std::string Trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

bool PrintBlocks(const _bcl* blocks, FILE* stream) {
    // Grows to the longest line; each line is written over the one before.
    std::string line;
    for (const _bcl* b = blocks; b; b = b->next) {
        // Three characters a byte, the store of the last one's extra byte, and the line end.
        const size_t room = kHeaderRoom + 3 * size_t{b->size} + 2;
        if (line.size() < room) {
            line.resize(room);
        }
        char* const start = line.data();
        char* out = PutHeader(start, *b);
        // Copied out of the record, which the stores could otherwise be changing.
        const unsigned char* const data = b->data;
        const uint32_t size = b->size;
        for (uint32_t i = 0; i < size; ++i) {
            std::memcpy(out, kBlankHex[data[i]].data(), 4);
            out += 3;
        }
        *out++ = '\n';
        if (!WriteTo(stream, start, static_cast<size_t>(out - start))) {
            return false;
        }
    }
    return true;
}

bool PrintListing(const _bcl* blocks, Trace& trace, FILE* out) {
    constexpr size_t kBytesColumn = 3 * 8;  // the longest row has 8 bytes
    std::string text;
    std::vector<disasm::Statement> decoded;
    for (const _bcl* b = blocks; b; b = b->next) {
        text.clear();
        AppendHeader(text, *b);
        text += '\n';

        // Statement boundaries come from the rows the assembler used; a block whose encoding
        // could not be told apart from another's is cut by decoding it instead.
        const TracedBlock* traced = trace.Match(b);
        std::vector<TracedStatement> statements;
        if (traced != nullptr) {
            statements = traced->statements;
        } else {
            std::string error;
            disasm::Decode(*pvimboblt, KindOf(*b), {b->data, b->size}, decoded, error);
            for (const disasm::Statement& s : decoded) {
                statements.push_back({-1, 0, s.command});
            }
        }

        std::vector<std::string> places;
        size_t placeWidth = 0;
        for (const TracedStatement& s : statements) {
            places.push_back(s.file < 0 ? "?" : trace.Files()[s.file].path + ":" + std::to_string(s.line));
            placeWidth = std::max(placeWidth, places.back().size());
        }

        uint32_t offset = 0;
        for (size_t n = 0; n < statements.size() && offset < b->size; ++n) {
            const TracedStatement& s = statements[n];
            const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(s.command->length), b->size - offset);
            const size_t start = text.size();
            text += "  ";
            for (int shift = 12; shift >= 0; shift -= 4) {
                text += kHexPairs[2 * ((offset >> shift) & 15) + 1];
            }
            text += "  ";
            for (uint32_t i = 0; i < length; ++i) {
                AppendHex(text, b->data[offset + i]);
                text += ' ';
            }
            text.append(start + 8 + kBytesColumn - text.size(), ' ');
            text += s.file > 0 ? "+ " : "  ";
            text += places[n];
            if (s.file >= 0) {
                text.append(placeWidth - places[n].size() + 2, ' ');
                text += Trimmed(trace.LineText(s.file, s.line));
            }
            text += '\n';
            offset += length;
        }
        if (!WriteTo(out, text.data(), text.size())) {
            return false;
        }
    }
    return true;
}

}  // namespace console
