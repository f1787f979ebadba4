// The symbol records of a translation (constants and address labels) and the helpers that
// keep them in its symbol table.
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
    // What the scanner needs of the text at every replacement, kept while the text stays:
    // its length, whether it is a plain number (-1 until the scanner has looked) and the
    // number's value.
    int32_t textLength = 0;
    int8_t plainNumber = -1;
    int32_t number = 0;
};

struct SymbolRecord;

// The symbols of one translation: every name in a HashTable of SYMBOL_BUCKETS chains, and
// the records that the next block end has to look at (those made since the last one, and
// constants that #undef took out of the table), so that a block end costs what its own
// block made rather than every constant of the source.
struct SymbolTable {
    HashTable* names = nullptr;
    SymbolRecord* pending = nullptr;
    SymbolRecord* spare = nullptr;  // released records kept for the next symbol
};

// A new, empty symbol table, or null when memory runs out.
SymbolTable* CreateSymbols();

// The symbol of name, or null.
Symbol* LookupSymbol(SymbolTable* symbols, const char* name);
// The same for a name the scanner matched.
Symbol* LookupSymbol(SymbolTable* symbols, const MatchedName& name);

// The symbol of name, made SYM_FRESH with a copy of text when absent; an existing symbol is
// returned unchanged. Null when memory runs out.
Symbol* FindOrCreate(SymbolTable* symbols, const char* name, const char* text);
// The same for a name the scanner matched.
Symbol* FindOrCreate(SymbolTable* symbols, const MatchedName& name, const char* text);
// A new SYM_FRESH symbol, as FindOrCreate makes it, for a name that LookupSymbol has just not
// found (only its length of text and its hash are used); null when memory runs out.
Symbol* CreateSymbol(SymbolTable* symbols, const MatchedName& name, const char* text);

// Replaces the symbol's text by a copy of text (null clears it); false when memory runs out,
// the old text kept then.
bool SetSymbolText(Symbol* symbol, const char* text);

// Takes the symbol out of the table while the statements of an open block may still point
// at it: its name is free for a new symbol at once, and the record stays readable until the
// next RemoveLabels.
void RetireSymbol(SymbolTable* symbols, Symbol* symbol);

// Removes and releases every label symbol, and the symbols retired since the last call;
// constants stay.
void RemoveLabels(SymbolTable* symbols);

// Removes and releases every symbol, then deletes the table (null does nothing).
void DestroySymbols(SymbolTable* symbols);
