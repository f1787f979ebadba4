// Symbol records of a translation and the helpers that keep them in the symbol table.
#include "symbols.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int ReleaseLabel(HashEntry*, void* value, void*) {
    auto* symbol = static_cast<Symbol*>(value);
    if ((symbol->flags & SYM_LABEL) == 0) {
        return 0;
    }
    ReleaseSymbol(symbol);
    return 1;
}

int ReleaseAny(HashEntry*, void* value, void*) {
    ReleaseSymbol(static_cast<Symbol*>(value));
    return 1;
}

}  // namespace

Symbol* FindOrCreate(HashTable* table, const char* name, const char* text) {
    if (auto* existing = static_cast<Symbol*>(table->Lookup(name, -1))) {
        return existing;
    }
    auto* symbol = static_cast<Symbol*>(std::malloc(sizeof(Symbol)));
    if (symbol == nullptr) {
        return nullptr;
    }
    *symbol = Symbol{nullptr, -1, 0, SYM_FRESH};
    if (!SetSymbolText(symbol, text) || table->Insert(name, symbol) != HASH_OK) {
        ReleaseSymbol(symbol);
        return nullptr;
    }
    return symbol;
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
    return true;
}

bool RetireSymbol(HashTable* table, const char* name, Symbol* symbol) {
    // The record is kept in the table under a key of its own address; a name of the source
    // starts with a letter or '_', so no lookup of a name can reach it.
    char key[HASH_KEY_LENGTH];
    std::snprintf(key, sizeof key, "\x01%p", static_cast<void*>(symbol));
    if (table->Insert(key, symbol) != HASH_OK) {
        return false;
    }
    table->Remove(name);
    return true;
}

void ReleaseSymbol(Symbol* symbol) {
    if (symbol != nullptr) {
        std::free(symbol->text);
        std::free(symbol);
    }
}

void RemoveLabels(HashTable* table) {
    table->RemoveIf(ReleaseLabel, nullptr);
}

void DestroySymbols(HashTable* table) {
    if (table != nullptr) {
        table->RemoveIf(ReleaseAny, nullptr);
        delete table;
    }
}
