// Symbol records of a translation and the helpers that keep them in the symbol table.
#include "symbols.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// A symbol with what the table needs to drop it without a search: its name, and its place
// on the list of records the next block end looks at.
struct SymbolRecord {
    Symbol symbol;  // first, so that a Symbol* is its record's address
    SymbolRecord* nextPending;
    bool pending;   // on the list
    bool retired;   // out of the table, released at the next block end
    char name[HASH_KEY_LENGTH + 1];
};

namespace {

SymbolRecord* RecordOf(Symbol* symbol) { return reinterpret_cast<SymbolRecord*>(symbol); }

void ReleaseSymbol(Symbol* symbol) {
    if (symbol != nullptr) {
        std::free(symbol->text);
        std::free(symbol);
    }
}

// A label lives for one block, so its record is kept for the next block's labels.
void Recycle(SymbolTable* symbols, Symbol* symbol) {
    std::free(symbol->text);
    SymbolRecord* record = RecordOf(symbol);
    record->nextPending = symbols->spare;
    symbols->spare = record;
}

int ReleaseAny(HashEntry*, void* value, void*) {
    ReleaseSymbol(static_cast<Symbol*>(value));
    return 1;
}

}  // namespace

SymbolTable* CreateSymbols() {
    auto* symbols = new (std::nothrow) SymbolTable;
    if (symbols != nullptr && (symbols->names = HashTable::Create(SYMBOL_BUCKETS)) == nullptr) {
        delete symbols;
        symbols = nullptr;
    }
    return symbols;
}

Symbol* LookupSymbol(SymbolTable* symbols, const char* name) {
    return static_cast<Symbol*>(symbols->names->Lookup(name, -1));
}

Symbol* LookupSymbol(SymbolTable* symbols, const MatchedName& name) {
    return static_cast<Symbol*>(symbols->names->LookupMatched(name));
}

Symbol* FindOrCreate(SymbolTable* symbols, const char* name, const char* text) {
    if (Symbol* existing = LookupSymbol(symbols, name)) {
        return existing;
    }
    return CreateSymbol(symbols, MatchedName{name, static_cast<int32_t>(std::strlen(name)), HashTable::FullHash(name)},
                        text);
}

Symbol* FindOrCreate(SymbolTable* symbols, const MatchedName& name, const char* text) {
    if (Symbol* existing = LookupSymbol(symbols, name)) {
        return existing;
    }
    return CreateSymbol(symbols, name, text);
}

Symbol* CreateSymbol(SymbolTable* symbols, const MatchedName& name, const char* text) {
    SymbolRecord* record = symbols->spare;
    if (record != nullptr) {
        symbols->spare = record->nextPending;
    } else if ((record = static_cast<SymbolRecord*>(std::malloc(sizeof(SymbolRecord)))) == nullptr) {
        return nullptr;
    }
    record->symbol = Symbol{nullptr, -1, 0, SYM_FRESH};
    if (!SetSymbolText(&record->symbol, text) || symbols->names->InsertMatched(name, record) != HASH_OK) {
        Recycle(symbols, &record->symbol);
        return nullptr;
    }
    // The table compares names on their first 56 characters; so does every later removal.
    const int32_t kept = std::min(name.length, HASH_KEY_LENGTH);
    std::memcpy(record->name, name.text, static_cast<size_t>(kept));
    record->name[kept] = '\0';
    record->retired = false;
    record->pending = true;
    record->nextPending = symbols->pending;
    symbols->pending = record;
    return &record->symbol;
}

bool SetSymbolText(Symbol* symbol, const char* text) {
    char* copy = nullptr;
    if (text != nullptr) {
        copy = strdup(text);
        if (copy == nullptr) {
            return false;
        }
    }
    std::free(symbol->text);
    symbol->text = copy;
    symbol->textLength = copy != nullptr ? static_cast<int32_t>(std::strlen(copy)) : 0;
    symbol->plainNumber = -1;
    return true;
}

void RetireSymbol(SymbolTable* symbols, Symbol* symbol) {
    SymbolRecord* record = RecordOf(symbol);
    symbols->names->Remove(record->name);
    record->retired = true;
    if (!record->pending) {
        record->pending = true;
        record->nextPending = symbols->pending;
        symbols->pending = record;
    }
}

void RemoveLabels(SymbolTable* symbols) {
    for (SymbolRecord** link = &symbols->pending; SymbolRecord* record = *link;) {
        const uint32_t flags = record->symbol.flags;
        if (flags == SYM_FRESH && !record->retired) {
            link = &record->nextPending;  // not yet a label or a constant
            continue;
        }
        *link = record->nextPending;
        record->pending = false;
        if (record->retired) {
            Recycle(symbols, &record->symbol);
        } else if (flags & SYM_LABEL) {
            symbols->names->Remove(record->name);
            Recycle(symbols, &record->symbol);
        }
        // A constant stays in the table, off the list, until the end of the translation.
    }
}

void DestroySymbols(SymbolTable* symbols) {
    if (symbols == nullptr) {
        return;
    }
    for (SymbolRecord* record = symbols->pending; record != nullptr;) {
        SymbolRecord* next = record->nextPending;
        if (record->retired) {
            ReleaseSymbol(&record->symbol);
        }
        record = next;
    }
    symbols->names->RemoveIf(ReleaseAny, nullptr);
    for (SymbolRecord* record = symbols->spare; record != nullptr;) {
        SymbolRecord* next = record->nextPending;
        std::free(record);
        record = next;
    }
    delete symbols->names;
    delete symbols;
}
