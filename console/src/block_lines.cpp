// Block lines are the bulk of bytr's output, so they are built in one buffer with a digit
// table and written once per block.
#include "block_lines.h"

#include <array>
#include <charconv>
#include <string>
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

void AppendHex(std::string& line, uint8_t byte) { line.append(&kHexPairs[2 * byte], 2); }

template <typename Number>
void AppendDecimal(std::string& line, Number value) {
    // Room for a sign and the 20 digits of the largest 64-bit number, so to_chars has no overflow
    // to report.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
}

disasm::BlockKind KindOf(const _bcl& block) {
    // A kind other than task or sub counts as a direct command.
    return block.kind == BCL_TASK  ? disasm::BlockKind::TASK
           : block.kind == BCL_SUB ? disasm::BlockKind::SUB
                                   : disasm::BlockKind::COMMAND;
}

// "task 1 size 4 calls 0x04:"
void AppendHeader(std::string& line, const _bcl& block) {
    line += disasm::KindName(KindOf(block));
    line += ' ';
    AppendDecimal(line, block.id);
    line += " size ";
    AppendDecimal(line, block.size);
    line += " calls 0x";
    AppendHex(line, static_cast<uint8_t>(block.calls & 0xFFu));
    line += ':';
}

std::string Trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

bool PrintBlocks(const _bcl* blocks) {
    std::string line;
    for (const _bcl* b = blocks; b; b = b->next) {
        line.clear();
        AppendHeader(line, *b);
        // Three characters a byte, written into room made for all of them at once.
        const size_t start = line.size();
        // The extra 1 is for the newline: 4 bytes add 13 characters.
        line.resize(start + 3 * size_t{b->size} + 1);
        char* out = line.data() + start;
        for (uint32_t i = 0; i < b->size; ++i) {
            *out++ = ' ';
            *out++ = kHexPairs[2 * size_t{b->data[i]}];
            *out++ = kHexPairs[2 * size_t{b->data[i]} + 1];
        }
        *out = '\n';
        if (!WriteOut(line.data(), line.size())) {
            return false;
        }
    }
    return true;
}

bool PrintListing(const _bcl* blocks, Trace& trace) {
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
            // A failed decode still leaves the statements before the failure, so the listing shows
            // those.
            disasm::Decode(*pvimboblt, KindOf(*b), {b->data, b->size}, decoded, error);
            for (const disasm::Statement& s : decoded) {
                // File -1 says that the source line is unknown; the row then gets "?" and no text.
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
        // Whichever runs out first ends the listing, the statements or the bytes.
        for (size_t n = 0; n < statements.size() && offset < b->size; ++n) {
            const TracedStatement& s = statements[n];
            const uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(s.command->length), b->size - offset);
            const size_t start = text.size();
            text += "  ";
            for (int shift = 12; shift >= 0; shift -= 4) {
                // Index 2n + 1 is the second digit of byte n, which for n below 16 is the digit of
                // n itself.
                text += kHexPairs[2 * ((offset >> shift) & 15) + 1];
            }
            text += "  ";
            for (uint32_t i = 0; i < length; ++i) {
                AppendHex(text, b->data[offset + i]);
                text += ' ';
            }
            // Eight characters precede the bytes, so this column ends 32 after start: a 3-byte
            // statement takes 9 and gets 15 blanks.
            text.append(start + 8 + kBytesColumn - text.size(), ' ');
            // File 0 is the source itself; higher numbers are included files.
            text += s.file > 0 ? "+ " : "  ";
            text += places[n];
            if (s.file >= 0) {
                text.append(placeWidth - places[n].size() + 2, ' ');
                text += Trimmed(trace.LineText(s.file, s.line));
            }
            text += '\n';
            offset += length;
        }
        if (!WriteOut(text.data(), text.size())) {
            return false;
        }
    }
    return true;
}

}  // namespace console
