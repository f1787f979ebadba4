// Language services over the assembler: what an editor shows of a source. One call of Analyse
// runs the assembler itself on a text and its include files and keeps what it saw: the token
// class of every piece of text, the blocks and statements with their bytes, the labels and
// constants with their definitions and references, and the messages placed in their files.
// Describe and the tables after it read the brick's command table.
//
// Everything here is a plain value in std containers; nothing throws or prints, and a text
// that does not assemble gives an analysis all the same. Positions count from 0: line is the
// line of the file's text, column the byte in that line (the assembler's own line numbers,
// which #line may change, are kept beside them where messages print them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytr.h"

namespace lang {

// A piece of one line of a file.
struct Location {
    int32_t file = -1;  // index into Analysis::files; -1: nowhere (not in any file's text)
    int32_t line = 0;
    int32_t column = 0;
    int32_t length = 0;
};

// The classes of text, from the scanner rule that took it and what its action made of it.
enum class TokenKind : uint8_t {
    Comment,
    Keyword,          // task, endt, sub, ends
    Mnemonic,         // the command word of a statement
    Label,            // a label's definition (the name before its colon)
    LabelReference,   // a name in a parameter that is not a constant
    Constant,         // a constant's name where #define, #undef or a conditional names it
    ConstantReference,// a constant's name that the assembler replaced by its text
    Number,
    Operator,         // operators, parentheses and commas
    Directive,        // "#" and the directive's word
    IncludeName,      // the quoted name of an #include
    Inactive,         // text in a skipped conditional
    Unrecognised,     // a character or a directive no rule takes
};

struct Token {
    Location where;
    TokenKind kind;
};

// One source the assembler read: the text itself, and one entry per #include of a file, in the
// order they were read (a file included twice is two entries with the same path).
struct SourceFile {
    std::string name;           // as the #include wrote it; the path given for the text itself
    std::string path;           // the file that was read ("" when the name was not found)
    std::string text;
    int32_t includedFrom = -1;  // index of the including file; -1 for the text itself
    Location includedAt;        // the #include's name there; file -1 for the automatic include
};

enum class BlockKind : uint8_t { Task, Subroutine, Command };

struct Statement {
    Location mnemonic;              // the command word
    std::string word;
    int32_t row = -1;               // index of the table row the assembler found, -1 for none
    int32_t block = -1;             // index into Analysis::blocks
    int32_t address = 0;            // of its first byte in the block
    int32_t size = 0;               // the row's length, 0 without a row
    std::vector<uint8_t> bytes;     // as the table encoded them; empty when they were not encoded
    std::vector<Location> parameters;  // each parameter's text, where it is the file's own
};

struct Block {
    BlockKind kind = BlockKind::Command;
    int32_t number = -1;            // task or subroutine number; -1 for a direct command
    Location keyword;               // task or sub, or the direct command's word
    Location end;                   // endt or ends; file -1 while the block is open
    int32_t size = 0;               // bytes of its statements
    bool assembled = false;         // the assembler made a block record of it
    std::vector<int32_t> statements;  // indexes into Analysis::statements
};

enum class SymbolKind : uint8_t { Label, Constant };

// A label of one block, or one definition of a constant (a constant defined again, or again
// after #undef, is a new symbol of the same name).
struct Symbol {
    SymbolKind kind = SymbolKind::Label;
    std::string name;
    Location definition;            // file -1: used but never defined
    std::vector<Location> references;
    std::string text;               // a constant's replacement text
    int32_t address = -1;           // a label's address in its block
    int32_t block = -1;             // a label's block
};

enum class Severity : uint8_t { Error, Warning };

// An error or warning of the assembler, placed in the source it was reported in.
struct Message {
    Severity severity = Severity::Error;
    int32_t code = 0;
    std::string text;               // without the "Error - line N: " prefix and the line end
    int32_t source = 0;             // the n-th source entered: index into Analysis::files
    int32_t line = 0;               // the assembler's line number; 0 when the message has none
    Location where;                 // the line, and the column and length where they are known
                                    // (length 0: the whole line); file -1 when there is no line
};

// A block record of the translation, as translate returned it.
struct Record {
    int32_t kind = BCL_COMMAND;     // BCL_TASK, BCL_SUB, BCL_COMMAND
    int32_t id = -1;
    uint32_t calls = 0;
    int32_t replySize = 0;
    std::vector<uint8_t> bytes;
};

struct Analysis {
    std::vector<SourceFile> files;  // files[0] is the text itself
    std::vector<Token> tokens;      // by file, then position
    std::vector<Statement> statements;
    std::vector<Block> blocks;
    std::vector<Symbol> symbols;
    std::vector<Message> messages;
    std::vector<Record> records;    // the block list, in source order
    uint32_t result = 0;            // translate's result: 0, or 0xFFFFFFFF when the parser gave up
    // Every message of the translation as the assembler wrote it, in order.
    std::vector<std::string> printed;
};

struct Options {
    // Folders searched for an #include name, as bytr's -I folders: after the current folder,
    // before the VIMBO_INCLUDE folders, the kit's data folder and the folder of the text.
    std::vector<std::string> includeFolders;
    // Reads an include file's text; by default ReadSourceFile. An editor passes the texts it
    // holds open.
    std::function<std::optional<std::string>(const std::string& path)> readFile;
    // Put "#include "vimbodef.h"" in front of the text, as VimboTool's check box does.
    bool autoInclude = false;
};

// The text of a regular file of at most kMaxSourceSize bytes; nothing for anything else (a
// device, a pipe or a folder is never read, so an #include of one cannot stall an analysis).
inline constexpr uintmax_t kMaxSourceSize = 16u << 20;
std::optional<std::string> ReadSourceFile(const std::string& path);

// Assembles text, read as if from the file at path, and keeps what the assembler saw.
Analysis Analyse(const std::string& path, std::string_view text, const Options& options = {});

class Analyser;

// The same in two steps, for an editor that wants the messages of every change at once and the
// rest only when it is asked for: the translation runs when this is made, noting what the
// assembler does; Result goes through those notes the first time it is called.
class Translation {
public:
    Translation(const std::string& path, std::string_view text, const Options& options = {});
    ~Translation();
    Translation(Translation&&) noexcept;
    Translation& operator=(Translation&&) noexcept;

    // The files read (includedAt is set once Result has been called).
    const std::vector<SourceFile>& Files() const;
    // The messages, placed; when there are none, the notes are left as they are.
    const std::vector<Message>& Messages();
    // The whole analysis, the same as Analyse's.
    const Analysis& Result();

private:
    std::unique_ptr<Analyser> m_analyser;
};

// The offset in text of a line and column, clamped to the text.
size_t Offset(std::string_view text, int32_t line, int32_t column);

// The symbol whose definition or one of whose references covers the position, or -1.
int32_t SymbolAt(const Analysis& analysis, int32_t file, int32_t line, int32_t column);
// The statement whose line holds the position, or -1.
int32_t StatementAt(const Analysis& analysis, int32_t file, int32_t line);

// The messages of a translation as bytr --diagnostics=gnu reads them: every error and warning
// taken apart and placed in the source it was reported in, following the chain of the
// assembler's "->" and "<-" messages. Message::where is left to the caller.
std::vector<Message> PlaceMessages(const _bcl* messages);

// The parts of the brick's command table an editor shows.
struct RangeInfo {
    std::string name;
    int32_t source = -1;            // the source that selects it; -1 for a field without one
    int32_t min = 0;
    int32_t max = 0;
};

struct FieldInfo {
    std::string name;
    bool sourceSelector = false;    // says which range of the next field applies
    bool relative = false;          // an address: a label's distance
    int32_t width = 0;              // bits
    int32_t bitOffset = 0;
    std::vector<RangeInfo> ranges;
};

struct RowInfo {
    int32_t row = -1;               // index in the table
    std::string longName;
    std::string mnemonic;
    uint32_t modes = 0;             // BLT_MODE_PROGRAM, BLT_MODE_DIRECT
    int32_t opcode = 0;
    int32_t length = 0;             // bytes
    std::string replySize;          // "1", "1+B": B is the second operand
    std::vector<FieldInfo> fields;  // the operands, after the opcode
};

// Every row of the mnemonic, in table order; empty when there is none.
std::vector<RowInfo> Describe(std::string_view mnemonic);
// The row at index of the table.
RowInfo DescribeRow(int32_t row);
// The distinct mnemonics, in table order.
std::vector<std::string> Mnemonics();
// What each source number selects: the names of the ranges that carry it, by number.
struct SourceInfo {
    int32_t source = 0;
    std::vector<std::string> ranges;
};
std::vector<SourceInfo> Sources();

}  // namespace lang
