// Assembling one source and reporting the assembler's messages.
#include "assemble.h"

#include <cstdarg>
#include <utility>

#include "blt.h"

namespace console {

void PrintError(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

bool OpenSource(CTextFileReader& reader, const char* path) {
    if (reader.Open(path)) {
        return true;
    }
    PrintError("Error: Could not open \"%s\" for reading\n", path);
    return false;
}

// The messages are needed only until they are printed, so they are freed here, while the blocks
// leave with the Assembly, which owns them.
Assembly AssembleAndReport(IReader& reader, FILE* out, IncludeSearch search) {
    CFileRegistry registry(std::move(search));
    _bcl* messages = nullptr;
    Assembly assembly = AssembleAndReport(reader, out, *pvimboblt, registry, &messages);
    free_bytecodelist(messages);
    return assembly;
}

Assembly AssembleAndReport(IReader& reader, FILE* out, const BltBytecodeLookupTable& table,
                           CRegistry& registry, _bcl** messages) {
    CTextFileWriter writer(out);
    _bcl* blocks = nullptr;
    const uint32_t result = translate(&table, &registry, &reader, &writer, &blocks, messages);

    bool error = false;
    for (const _bcl* m = *messages; m; m = m->next) {
        // The text is printed as it stands: it is never a format of its own.
        if (m->size > 0) {
            // The last of the size bytes is left out; the test above keeps size - 1 from wrapping
            // around at 0.
            std::fwrite(m->data, 1, m->size - 1, out);
        }
        // Kinds from BCL_INFO to BCL_COMMAND leave the run clean; a kind on either side of that
        // range spoils it even when translate returned 0.
        if (m->kind < BCL_INFO || m->kind > BCL_COMMAND) {
            error = true;
        }
    }
    // Wrapped on failure too, so that the blocks are freed with the Assembly.
    return Assembly{BlockList(blocks), result == 0 && !error};
}

}  // namespace console
