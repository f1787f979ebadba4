// The symbol records of a translation (constants and address labels) and the helpers that
// keep them in a HashTable.
#pragma once

#include <cstdint>

#include "hash.h"

inline constexpr int32_t SYMBOL_BUCKETS = 37;

// Flags of a Symbol.
inline constexpr uint32_t SYM_FRESH = 0x80000000u;  // just created, nothing known yet
inline constexpr uint32_t SYM_MACRO = 0x1;          // a #define constant, replaced by its text
inline constexpr uint32_t SYM_LABEL = 0x2;          // an address label, defined or referenced
inline constexpr uint32_t SYM_ADDRESS = 0x4;        // the label is defined; value is its address
inline constexpr uint32_t SYM_FORWARD = 0x8;        // first met as an operand, before a definition

// One name of the source. The table stores only the pointer; the text is a heap copy
// released with free.
struct Symbol {
    char* text;     // replacement text of a constant, or null
    int32_t value;  // label address inside its block; -1 while undefined
    int32_t line;   // source line of the last definition
    uint32_t flags;
};

// The symbol of name, made SYM_FRESH with a copy of text when absent; an existing symbol is
// returned unchanged. Null when memory runs out.
Symbol* FindOrCreate(HashTable* table, const char* name, const char* text);

// Replaces the symbol's text by a copy of text (null clears it); false when memory runs out,
// the old text kept then.
bool SetSymbolText(Symbol* symbol, const char* text);

// Takes the symbol out of the table under name while the statements of an open block may
// still point at it: name is free for a new symbol at once, and the record stays readable
// until DestroySymbols. False when memory runs out; the symbol is then still under name.
bool RetireSymbol(HashTable* table, const char* name, Symbol* symbol);

// Releases a symbol that is no longer in any table: its text and the record.
void ReleaseSymbol(Symbol* symbol);

// Removes and releases every label symbol; constants stay.
void RemoveLabels(HashTable* table);

// Removes and releases every symbol, then deletes the table (null does nothing).
void DestroySymbols(HashTable* table);
