// The assembler's entry: one translation from source to block and message lists.
#include <algorithm>
#include <cstdint>

#include "blt.h"
#include "bytr.h"
#include "bytr_watch.h"
#include "context.h"
#include "messages.h"
#include "parser.h"
#include "scanner.h"
#include "symbols.h"

namespace {

constexpr uint32_t ACCEPTED = 0;
constexpr uint32_t GAVE_UP = 0xFFFFFFFF;

constexpr const char* UNFINISHED_CONDITIONAL = "Error: Unfinished conditional at EOF (%lu pending)\n";

uint32_t Translate(const BltBytecodeLookupTable* table, CRegistry* registry, IReader* reader, IWriter* writer,
                   _bcl** blocks, _bcl** messages, IBytrWatcher* watcher) {
    *blocks = nullptr;
    *messages = nullptr;

    AssemblyContext context;
    context.watcher = watcher;
    context.messages = messages;  // every message is the caller's as soon as it is added
    context.table = table;
    context.registry = registry;
    for (uint32_t row = 0; row < table->commandCount; ++row) {
        context.keptParameters = std::max(context.keptParameters, static_cast<int32_t>(table->commands[row]->paramCount));
    }
    context.symbols = CreateSymbols();
    if (context.symbols == nullptr) {
        return GAVE_UP;
    }

    _bcl* assembled = nullptr;
    int32_t parsed = 1;
    {
        Scanner scanner(context, reader, writer);
        parsed = ParseSource(context, scanner, &assembled);
    }
    if (parsed == 0 && context.conditionalDepth > 0) {
        AddMessage(context, SRC_ERR_CONDITIONAL, UNFINISHED_CONDITIONAL,
                   static_cast<unsigned long>(context.conditionalDepth));
    }
    DestroySymbols(context.symbols);

    // A translation that ran out of memory may have lost a message, so its blocks cannot
    // count as a clean result.
    if (parsed != 0 || context.stopped) {
        free_bytecodelist(assembled);
        return GAVE_UP;
    }
    *blocks = assembled;
    return ACCEPTED;
}

}  // namespace

uint32_t translate(const BltBytecodeLookupTable* table, CRegistry* registry, IReader* reader,
                   IWriter* writer, _bcl** blocks, _bcl** messages) {
    return Translate(table, registry, reader, writer, blocks, messages, nullptr);
}

uint32_t translate_watched(const BltBytecodeLookupTable* table, CRegistry* registry, IReader* reader,
                           IWriter* writer, _bcl** blocks, _bcl** messages, IBytrWatcher* watcher) {
    return Translate(table, registry, reader, writer, blocks, messages, watcher);
}
