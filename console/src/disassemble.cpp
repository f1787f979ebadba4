// Decoding block bytes into statements and printing them as source.
#include "disassemble.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>

#include "blt.h"

namespace disasm {
namespace {

// Values of these ranges read better in hex: raw bytes, bit masks and brick addresses.
constexpr const char* kHexRanges[] = {"uchar", "remote", "bitm_cst", "abs_adr"};

// Both flags mark a field that holds a distance to another place in the block; DecodeStatement
// turns it into one counted from the statement's start.
constexpr uint32_t kAddressFlags = BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE;

// An opcode can be allowed in programs, in direct commands or in both, and the table is asked with
// this mode.
uint32_t ModeOf(BlockKind kind) { return kind == BlockKind::COMMAND ? BLT_MODE_DIRECT : BLT_MODE_PROGRAM; }

// How block lines name each kind, and where a statement of it stands, in the order of BlockKind.
struct KindWords {
    const char* name;
    const char* place;
};
constexpr KindWords kKindWords[] = {
    {"task", "in a task"},
    {"sub", "in a subroutine"},
    {"command", "as a direct command"},
};
// The array is indexed by the enum value, so a kind without its words would read past the end.
static_assert(std::size(kKindWords) == static_cast<size_t>(BlockKind::COMMAND) + 1);

const char* PlaceOf(BlockKind kind) { return kKindWords[static_cast<size_t>(kind)].place; }

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Bits are numbered from the lowest bit of the first byte, so fields may cross byte borders: from
// bytes 34 12, offset 4 and width 8 give 0x23. Bits beyond length read as 0, and a field yields at
// most 32 bits.
uint32_t ExtractBits(const uint8_t* bytes, uint32_t length, uint32_t bitOffset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < width && bit < 32; ++bit) {
        const uint32_t position = bitOffset + bit;
        if (position / 8 < length && (bytes[position / 8] >> (position % 8)) & 1u) {
            value |= 1u << bit;
        }
    }
    return value;
}

// The range a value of field is checked against: its only one, or the one of the source.
const BltRange* RangeFor(const BltParameter& field, const BltParameter* selector, int32_t source) {
    if (selector == nullptr) {
        // Several ranges without a selector leave the choice open, so no range is reported and the
        // value is taken as it stands.
        return field.rangeCount == 1 ? field.ranges[0] : nullptr;
    }
    for (int32_t i = 0; i < field.rangeCount; ++i) {
        if (field.ranges[i]->source == source) {
            return field.ranges[i];
        }
    }
    return nullptr;
}

// Undoes the packing of one field: the two's complement reading when the plain one is out of
// range, and the direction bit of signed distances.
int32_t FieldValue(const BltParameter& field, uint32_t raw, const BltRange* range) {
    // Bit 7 is the direction and the other bits are the magnitude, closed up around it: raw 0x0185
    // has 5 in the low seven bits and 0x80 from above, which makes 133, and bit 7 makes it -133.
    if (field.flags & BLT_PARAM_SIGNED_RELATIVE) {
        const int32_t magnitude = static_cast<int32_t>((raw & 0x7Fu) | ((raw >> 1) & 0x7F80u));
        return (raw & 0x80u) ? -magnitude : magnitude;
    }
    const int32_t plain = static_cast<int32_t>(raw);
    // Without a range there is nothing to judge a sign by, and the shifts below need a width from
    // 1 to 31.
    if (range == nullptr || field.width >= 32 || field.width == 0) {
        return plain;
    }
    // A range that admits negative numbers holds a signed quantity, even where it also lets
    // the same bits be written as a large positive one.
    const int32_t negative = static_cast<int32_t>(raw - (1u << field.width) * ((raw >> (field.width - 1)) & 1u));
    const bool plainFits = plain >= range->min && plain <= range->max;
    const bool negativeFits = negative < 0 && negative >= range->min && negative <= range->max;
    // With width 8, raw 0xFE is 254 or -2. A range of 0 to 255 gives 254; a range of -128 to 255
    // gives -2, as the negative reading wins when both fit. When neither fits, the two's
    // complement reading is returned, which equals the plain one if the top bit is clear.
    return negativeFits || !plainFits ? negative : plain;
}

// The row that the assembler would pick for opcode in this kind of block.
const BltCommand* RowFor(const BltBytecodeLookupTable& table, uint8_t opcode, BlockKind kind,
                         std::string& error) {
    const BltCommand* row = nullptr;
    // The opcode lookup is not told the kind of block, so its row may belong to the other mode.
    if (table.FindOpcode(opcode, &row, nullptr) != 0 || row == nullptr) {
        error = Format("byte 0x%02X is no opcode", opcode);
        return nullptr;
    }
    const uint32_t mode = ModeOf(kind);
    if ((row->modes & mode) != 0) {
        return row;
    }
    const BltCommand* twin = nullptr;
    // Looks for a row of the same mnemonic and parameter count in the wanted mode; it replaces the
    // first row if it has this very opcode.
    if (table.FindCommand(row->mnemonic, mode, row->paramCount, &twin, nullptr) == 0 && twin != nullptr &&
        twin->opcode == row->opcode) {
        return twin;
    }
    error = Format("'%s' (0x%02X) cannot stand %s", row->mnemonic, opcode, PlaceOf(kind));
    return nullptr;
}

// The caller guarantees that row.length bytes can be read at bytes. Fields are decoded in order,
// because a source parameter has to be known before the value after it can be given its range.
bool DecodeStatement(const BltBytecodeLookupTable& table, BlockKind kind, const BltCommand& row,
                     const uint8_t* bytes, Statement& statement, std::string& error) {
    const uint32_t length = static_cast<uint32_t>(row.length);
    statement.values.assign(row.paramCount, 0);
    for (uint32_t i = 0; i < row.paramCount; ++i) {
        const BltParameter& field = *row.params[i];
        const bool selected = i > 0 && (row.params[i - 1]->flags & BLT_PARAM_SOURCE) != 0;
        const BltRange* range = RangeFor(field, selected ? row.params[i - 1] : nullptr,
                                         selected ? statement.values[i - 1] : 0);
        int32_t value = FieldValue(field, ExtractBits(bytes, length, field.bitOffset, field.width), range);
        if (field.flags & kAddressFlags) {
            // The stored distance counts from the byte that holds the field. A field at bit 8 that
            // stores 5 becomes 6, counted from the opcode.
            value += static_cast<int32_t>(field.bitOffset / 8);
        }
        statement.values[i] = value;
    }

    // The table has the last word: the values must encode back to exactly these bytes.
    std::vector<int32_t> values = statement.values;
    std::vector<unsigned char> again(length, 0);
    int32_t replySize = 0;
    uint32_t failIndex = 0;
    const char* errorText = nullptr;
    const int32_t result = table.Encode(row.mnemonic, ModeOf(kind), row.paramCount, values.data(), length,
                                        again.data(), &replySize, &failIndex, &errorText);
    if (result != 0) {
        error = Format("'%s' cannot be written in source: %s (parameter %u)", row.mnemonic,
                       errorText != nullptr ? errorText : "", failIndex);
        return false;
    }
    // A bit outside the fields would be lost in the source text, so such a statement is refused
    // instead of being printed as something else.
    if (std::memcmp(again.data(), bytes, length) != 0) {
        error = Format("'%s' has bits set that none of its fields holds", row.mnemonic);
        return false;
    }
    return true;
}

bool IsHexRange(const BltRange* range) {
    return range != nullptr && std::any_of(std::begin(kHexRanges), std::end(kHexRanges),
                                           [&](const char* name) { return std::strcmp(range->name, name) == 0; });
}

// A number the scanner reads back: a sign needs a blank before its digits, or it would be
// taken for a task number.
void AppendNumber(std::string& out, int32_t value, bool hex, uint32_t width) {
    if (hex && value >= 0) {
        // A field wider than 8 bits shows four digits, 5 as 0x0005 instead of 0x05.
        const int digits = width > 8 ? 4 : 2;
        out += Format("0x%0*X", digits, static_cast<unsigned>(value));
    } else if (value < 0) {
        // Widened before negating, because the lowest 32-bit number has no positive counterpart:
        // -5 is printed as "- 5".
        out += "- " + std::to_string(-static_cast<int64_t>(value));
    } else {
        out += std::to_string(value);
    }
}

std::string Label(uint32_t offset) { return "L" + std::to_string(offset); }

}  // namespace

// Walks the block opcode by opcode; the row's length leads to the next one. The first failure ends
// the walk with error set, and the statements decoded up to there stay in the list.
bool Decode(const BltBytecodeLookupTable& table, BlockKind kind, std::span<const uint8_t> bytes,
            std::vector<Statement>& statements, std::string& error) {
    statements.clear();
    size_t offset = 0;
    while (offset < bytes.size()) {
        std::string reason;
        const BltCommand* row = RowFor(table, bytes[offset], kind, reason);
        // Checked before DecodeStatement runs, which reads the full length of the row.
        if (row != nullptr && offset + static_cast<size_t>(row->length) > bytes.size()) {
            reason = Format("the block ends inside a '%s' of %d bytes", row->mnemonic, row->length);
            row = nullptr;
        }
        Statement statement;
        statement.offset = static_cast<uint32_t>(offset);
        statement.command = row;
        if (row == nullptr || !DecodeStatement(table, kind, *row, bytes.data() + offset, statement, reason)) {
            error = Format("offset %zu: ", offset) + reason;
            return false;
        }
        statements.push_back(std::move(statement));
        offset += static_cast<size_t>(row->length);
    }
    if (statements.empty()) {
        error = "a block without statements cannot be written in source";
        return false;
    }
    if (kind == BlockKind::COMMAND && statements.size() != 1) {
        error = Format("a direct command holds one statement, these bytes hold %zu", statements.size());
        return false;
    }
    return true;
}

// Expects the statements that Decode made from this block's bytes. A first pass collects the
// places that need a label, the second writes the text; both ask target, so they agree on which
// parameters become labels.
std::string BlockSource(const Block& block, const std::vector<Statement>& statements) {
    const uint32_t size = static_cast<uint32_t>(block.bytes.size());
    std::set<uint32_t> boundaries;
    for (const Statement& s : statements) {
        boundaries.insert(s.offset);
    }
    boundaries.insert(size);

    // A jump whose target starts a statement (or is the block's end) gets a label there;
    // any other distance stays a number, which assembles to the same bytes.
    std::set<uint32_t> labels;
    const auto target = [&](const Statement& s, uint32_t i, uint32_t& at) {
        if ((s.command->params[i]->flags & kAddressFlags) == 0) {
            return false;
        }
        // Values count from the start of their statement: 4 in a statement at offset 6 points at
        // 10, and -6 at 0. The 64-bit sum cannot overflow.
        const int64_t where = int64_t{s.offset} + s.values[i];
        if (where < 0 || where > size || boundaries.count(static_cast<uint32_t>(where)) == 0) {
            return false;
        }
        at = static_cast<uint32_t>(where);
        return true;
    };
    for (const Statement& s : statements) {
        // Parameter 0 is left out here and below, since the mnemonic already stands for it.
        for (uint32_t i = 1; i < s.command->paramCount; ++i) {
            uint32_t at = 0;
            if (target(s, i, at)) {
                labels.insert(at);
            }
        }
    }

    std::string out;
    const bool structured = block.kind != BlockKind::COMMAND;
    if (structured) {
        out += (block.kind == BlockKind::TASK ? "task " : "sub ") + std::to_string(block.id) + "\n";
    }
    for (const Statement& s : statements) {
        if (labels.count(s.offset)) {
            out += Label(s.offset) + ":\n";
        }
        out += structured ? "    " : "";
        out += s.command->mnemonic;
        for (uint32_t i = 1; i < s.command->paramCount; ++i) {
            out += i == 1 ? " " : ", ";
            uint32_t at = 0;
            if (target(s, i, at)) {
                out += Label(at);
                continue;
            }
            const BltParameter& field = *s.command->params[i];
            const bool selected = (s.command->params[i - 1]->flags & BLT_PARAM_SOURCE) != 0;
            // The same choice as in DecodeStatement, made here for the range's name, which decides
            // between hex and decimal.
            const BltRange* range = RangeFor(field, selected ? s.command->params[i - 1] : nullptr,
                                             selected ? s.values[i - 1] : 0);
            AppendNumber(out, s.values[i], IsHexRange(range), field.width);
        }
        out += "\n";
    }
    if (structured) {
        // A jump to the block's end has no statement to carry its label, so the label goes before
        // the closing word.
        if (labels.count(size)) {
            out += Label(size) + ":\n";
        }
        out += block.kind == BlockKind::TASK ? "endt\n" : "ends\n";
    }
    return out;
}

namespace {

// Cuts the first word off rest and returns it. An empty result means that nothing but blanks was
// left.
std::string_view NextWord(std::string_view& rest) {
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

bool ToNumber(std::string_view word, int base, int64_t& value) {
    // from_chars does not accept a 0x prefix, so it is dropped here.
    if (base == 16 && word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // The whole word has to be a number: "5z" stops early and fails, and so do an empty word and a
    // number too large.
    return ec == std::errc() && end == word.data() + word.size();
}

bool ParseBlockLine(std::string_view line, BlockKind kind, Block& block, std::string& error) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        error = "a block line needs ':' before its bytes";
        return false;
    }
    std::string_view header = line.substr(0, colon);
    std::string_view bytes = line.substr(colon + 1);
    NextWord(header);  // the kind, known already
    int64_t number = 0;
    const std::string_view id = NextWord(header);
    // Read in 64 bits first, so that an id outside 32 bits is refused rather than cut.
    if (!ToNumber(id, 10, number) || number < INT32_MIN || number > INT32_MAX) {
        error = "'" + std::string(id) + "' is no block number";
        return false;
    }
    block.kind = kind;
    block.id = static_cast<int32_t>(number);
    // -1 means that the line gives no size, and then the count of bytes goes unchecked.
    int64_t size = -1;
    for (std::string_view key = NextWord(header); !key.empty(); key = NextWord(header)) {
        const std::string_view value = NextWord(header);
        if (key == "size") {
            if (!ToNumber(value, 10, size) || size < 0) {
                error = "'" + std::string(value) + "' is no size";
                return false;
            }
        } else if (key != "calls" && key != "reply") {
            error = "unknown word '" + std::string(key) + "' before ':'";
            return false;
        }
    }
    for (std::string_view word = NextWord(bytes); !word.empty(); word = NextWord(bytes)) {
        int64_t byte = 0;
        if (!ToNumber(word, 16, byte) || byte < 0 || byte > 0xFF) {
            error = "'" + std::string(word) + "' is no byte";
            return false;
        }
        block.bytes.push_back(static_cast<uint8_t>(byte));
    }
    // "size 4" with three bytes behind the colon is refused, which catches a line cut short.
    if (size >= 0 && static_cast<size_t>(size) != block.bytes.size()) {
        error = Format("size %lld, but %zu bytes follow", static_cast<long long>(size), block.bytes.size());
        return false;
    }
    return true;
}

}  // namespace

// Takes the text line by line and keeps the lines that begin with a block kind. Blocks parsed
// before a bad line stay in blocks.
bool ParseBlockLines(std::string_view text, std::vector<Block>& blocks, std::string& error) {
    int lineNumber = 0;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Skipped lines count too, so the number fits the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string_view rest = line;
        const std::string_view word = NextWord(rest);
        BlockKind kind;
        if (word == "task") {
            kind = BlockKind::TASK;
        } else if (word == "sub") {
            kind = BlockKind::SUB;
        } else if (word == "command") {
            kind = BlockKind::COMMAND;
        } else {
            continue;  // messages, and the rest of a dump
        }
        Block block;
        block.line = lineNumber;
        if (!ParseBlockLine(line, kind, block, error)) {
            error = Format("%d: ", lineNumber) + error;
            return false;
        }
        blocks.push_back(std::move(block));
    }
    return true;
}

const char* KindName(BlockKind kind) { return kKindWords[static_cast<size_t>(kind)].name; }

std::string Disassemble(const BltBytecodeLookupTable& table, const std::vector<Block>& blocks,
                        std::vector<std::string>& errors) {
    std::string source;
    std::vector<Statement> statements;
    bool previousStructured = false;
    for (const Block& block : blocks) {
        const char* name = KindName(block.kind);
        const int32_t count = block.kind == BlockKind::TASK ? table.taskCount : table.subCount;
        std::string error;
        if (block.kind != BlockKind::COMMAND && (block.id < 0 || block.id >= count)) {
            error = Format("the table numbers them 0 to %d", count - 1);
        } else {
            // Decode fills error whenever it fails, so the test below needs no result. error is
            // new for each block, and Decode clears statements.
            Decode(table, block.kind, block.bytes, statements, error);
        }
        if (!error.empty()) {
            std::string where = block.line > 0 ? Format("%d: ", block.line) : std::string();
            where += block.kind == BlockKind::COMMAND ? std::string(name) : Format("%s %d", name, block.id);
            // The loop goes on after a bad block, so one run reports them all.
            errors.push_back(where + ": " + error);
            continue;
        }
        // Tasks and subroutines stand apart by a blank line; direct commands follow each other.
        const bool structured = block.kind != BlockKind::COMMAND;
        if (!source.empty() && (structured || previousStructured)) {
            source += "\n";
        }
        source += BlockSource(block, statements);
        previousStructured = structured;
    }
    return source;
}

}  // namespace disasm
