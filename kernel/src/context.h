// The state that the scanners, the parser and the emitter of one translation share, and
// the operations through which all of them report messages.
#pragma once

#include <cstdint>

#include "bytr.h"
#include "hash.h"

inline constexpr uint32_t MAX_CONDITIONALS = 16;
inline constexpr uint32_t MODE_IN_BLOCK = 2;  // between task/sub and endt/ends
inline constexpr uint32_t MODE_OUTSIDE = 4;

struct AssemblyContext {
    bool statementOpen = false;       // the next line end closes a statement
    uint32_t includeDepth = 0;        // sources open, main source included
    uint32_t macroExpansions = 0;     // during the current token request
    uint32_t conditionalDepth = 0;    // open #ifdef/#ifndef levels, 0-16
    uint8_t conditionalStates[MAX_CONDITIONALS] = {};  // 1 taken, 0 skipped, per level
    int32_t lastConditional = 0;      // 1 #ifdef/#ifndef, 2 #else, 0 #endif
    int32_t address = 0;              // of the next statement inside the current block
    uint32_t mode = MODE_OUTSIDE;     // mode mask passed to the table
    _bcl** messages = nullptr;        // head of the caller's message list
    _bcl* lastMessage = nullptr;      // tail of that list once a message was added here
    HashTable* symbols = nullptr;     // owned by the translation
    const BltBytecodeLookupTable* table = nullptr;
    CRegistry* registry = nullptr;
    bool stopped = false;             // a fatal error or an allocation failure ended the work
};

// Formats a message (printf rules, any length) and appends it to the context's list as a
// BCL_INFO record when bit 31 of code is clear, else as BCL_MESSAGE. When memory runs out
// nothing is appended, stopped is set and the result is false.
bool AddMessage(AssemblyContext& context, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// As AddMessage for a text that is already complete; it is stored as it stands.
bool AddMessageText(AssemblyContext& context, int32_t code, const char* text);
