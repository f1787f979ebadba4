// Prints the words of the lookup table that the editors' highlighting lists: every mnemonic
// and every source number a range is selected by, one "mnemonic NAME" or "source N" a line.
#include <blt.h>

#include <cstdio>
#include <set>
#include <string>

int main() {
    const BltBytecodeLookupTable* table = GetBlt();
    std::set<std::string> mnemonics;
    std::set<int32_t> sources;
    for (uint32_t row = 0; row < table->commandCount; ++row) {
        const BltCommand* command = table->commands[row];
        mnemonics.insert(command->mnemonic);
        for (uint32_t p = 0; p < command->paramCount; ++p) {
            const BltParameter* field = command->params[p];
            for (int32_t r = 0; r < field->rangeCount; ++r) {
                if (field->ranges[r]->source != BLT_SOURCE_NONE) sources.insert(field->ranges[r]->source);
            }
        }
    }
    for (const std::string& m : mnemonics) std::printf("mnemonic %s\n", m.c_str());
    for (int32_t s : sources) std::printf("source %d\n", static_cast<int>(s));
}
