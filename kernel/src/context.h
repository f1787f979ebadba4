// The state that the scanners, the parser and the emitter of one translation share, and
// the operations through which all of them report messages.
#pragma once

#include <cstdint>

#include "bytr.h"
#include "hash.h"
#include "pool.h"

class IBytrWatcher;
struct Symbol;
struct SymbolTable;

inline constexpr uint32_t MAX_CONDITIONALS = 16;
// The longest match of the scanner's rules, and so the longest command word.
inline constexpr int32_t TOKEN_BUFFER_SIZE = 100;
// Error messages after which a translation stops: a source that keeps failing line after
// line is not worth reading to its end, and its messages would grow with it.
inline constexpr uint32_t MAX_ERROR_MESSAGES = 300;
inline constexpr uint32_t MODE_IN_BLOCK = 2;  // between task/sub and endt/ends
inline constexpr uint32_t MODE_OUTSIDE = 4;

// The command words of a translation, each in a slot that holds any word with its terminator.
class WordPool : public SlotPool<TOKEN_BUFFER_SIZE + 1, 1> {
public:
    char* Take() { return static_cast<char*>(SlotPool::Take()); }
};

struct AssemblyContext {
    bool statementOpen = false;       // the next line end closes a statement
    uint32_t includeDepth = 0;        // sources open, main source included
    uint32_t macroExpansions = 0;     // during the current token request
    uint32_t lineExpansions = 0;      // since the last line feed of any source
    // Constants reported circular while one identifier of the source is replaced; they are
    // not replaced again in what that identifier's replacement brings.
    const Symbol* circular[8] = {};
    uint32_t circularCount = 0;
    uint32_t conditionalDepth = 0;    // open #ifdef/#ifndef levels, 0-16
    uint8_t conditionalStates[MAX_CONDITIONALS] = {};  // 1 taken, 0 skipped, per level
    int32_t lastConditional = 0;      // 1 #ifdef/#ifndef, 2 #else, 0 #endif
    int32_t address = 0;              // of the next statement inside the current block
    uint32_t mode = MODE_OUTSIDE;     // mode mask passed to the table
    _bcl** messages = nullptr;        // head of the caller's message list
    _bcl* lastMessage = nullptr;      // tail of that list once a message was added here
    SymbolTable* symbols = nullptr;   // owned by the translation
    const BltBytecodeLookupTable* table = nullptr;
    CRegistry* registry = nullptr;
    uint32_t errorMessages = 0;       // messages of error severity added so far
    int32_t keptParameters = 0;       // parameters a statement keeps: the most any row takes
    bool stopped = false;             // a fatal error or an allocation failure ended the work
    WordPool words;                   // every word is given back before the context ends
    IBytrWatcher* watcher = nullptr;  // told of every match, when a tool watches
};

// Formats a message (printf rules, any length) and appends it to the context's list as a
// BCL_INFO record when bit 31 of code is clear, else as BCL_MESSAGE. When memory runs out
// nothing is appended, stopped is set and the result is false. The MAX_ERROR_MESSAGES-th
// error is followed by a last message that the assembly stopped, and stopped is set; nothing
// is appended after that (false).
bool AddMessage(AssemblyContext& context, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// As AddMessage for a text that is already complete; it is stored as it stands.
bool AddMessageText(AssemblyContext& context, int32_t code, const char* text);
