// From bytes back to assembly source, with the brick's lookup table. Every statement is
// decoded field by field from its row and then encoded again by the table, so a block is
// turned into source only when that source assembles to the very same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class BltBytecodeLookupTable;
class BltCommand;

namespace disasm {

enum class BlockKind { TASK, SUB, COMMAND };

// "task", "sub" or "command", as block lines name the kind.
const char* KindName(BlockKind kind);

struct Block {
    BlockKind kind = BlockKind::COMMAND;
    int32_t id = -1;  // task or subroutine number; -1 for a direct command
    std::vector<uint8_t> bytes;
    int line = 0;     // the input line the block was read from; 0 when it came from elsewhere
};

struct Statement {
    uint32_t offset = 0;  // of its first byte in the block
    const BltCommand* command = nullptr;
    // Value 0 is the opcode; an address field holds its distance from the statement's first
    // byte, as the assembler computes it from a label.
    std::vector<int32_t> values;
};

// Decodes the bytes of one block into its statements. False, with the reason in error
// ("offset 3: ..."), for bytes that no source can produce.
bool Decode(const BltBytecodeLookupTable& table, BlockKind kind, std::span<const uint8_t> bytes,
            std::vector<Statement>& statements, std::string& error);

// One decoded block as source: "task 1" ... "endt" with labels for the jumps, or a direct
// command line.
std::string BlockSource(const Block& block, const std::vector<Statement>& statements);

// Reads block lines, as bytr prints them ("task 1 size 4 calls 0x04: 17 02 51 03") or as a
// dump of the virtual brick holds them ("task 1 calls 04 size 4: 17 02 51 03"); other lines
// are passed over. False with the reason in error, after the line's number ("4: ...").
bool ParseBlockLines(std::string_view text, std::vector<Block>& blocks, std::string& error);

// The source of all blocks in order. A block that cannot be decoded adds one text to errors
// ("4: task 1: offset 3: ...", the number that of the block's line) and nothing to the source.
std::string Disassemble(const BltBytecodeLookupTable& table, const std::vector<Block>& blocks,
                        std::vector<std::string>& errors);

}  // namespace disasm
