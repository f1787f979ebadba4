// bytr: assembles one source without a brick, prints the assembler's messages and, after a
// clean assembly, every block with its bytes.
#include <cstdio>

#include "assemble.h"

namespace {

const char* KindName(int32_t kind) {
    switch (kind) {
    case BCL_TASK:
        return "task";
    case BCL_SUB:
        return "sub";
    default:
        return "command";
    }
}

// One line per block: "task 1 size 45 calls 0x04: 14 05 02 ...".
void PrintBlocks(const _bcl* blocks) {
    for (const _bcl* b = blocks; b; b = b->next) {
        std::printf("%s %d size %u calls 0x%02x:", KindName(b->kind), b->id, b->size,
                    b->calls & 0xFFu);
        for (uint32_t i = 0; i < b->size; ++i) {
            std::printf(" %02x", b->data[i]);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        console::PrintError("Usage: %s assemblyfile\n", argc > 0 ? argv[0] : "bytr");
        return 1;
    }
    CTextFileReader source;
    if (!console::OpenSource(source, argv[1])) {
        return 1;
    }
    const console::Assembly assembly = console::AssembleAndReport(source, stdout);
    source.Close();
    if (!assembly.clean) {
        console::PrintError("Error: \"%s\" did not assemble cleanly\n", argv[1]);
        return 1;
    }
    PrintBlocks(assembly.blocks.get());
    return 0;
}
