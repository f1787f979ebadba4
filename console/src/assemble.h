// The first half of a console run, shared by VimboDOS and bytr: open the source, assemble
// it, and print the assembler's messages exactly as they come.
#pragma once

#include <cstdio>
#include <memory>

#include "bytr.h"
#include "registry.h"
#include "streams.h"

namespace console {

struct BlockListFree {
    void operator()(_bcl* list) const { free_bytecodelist(list); }
};
using BlockList = std::unique_ptr<_bcl, BlockListFree>;

struct Assembly {
    BlockList blocks;    // the assembled blocks in source order
    bool clean = false;  // the parser finished and no message is an error or a warning
};

// Writes a line to standard error after whatever standard output still holds, so that the
// two streams keep their order on a terminal.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens path as the source in text mode; prints the reading error when it cannot.
bool OpenSource(CTextFileReader& reader, const char* path);

// Assembles the source behind reader, with include files searched for as search says, and
// writes every message to out unchanged.
Assembly AssembleAndReport(IReader& reader, FILE* out, IncludeSearch search);

// The same with the table and the registry given; the messages stay in *messages, which
// the caller frees with free_bytecodelist.
Assembly AssembleAndReport(IReader& reader, FILE* out, const BltBytecodeLookupTable& table,
                           CRegistry& registry, _bcl** messages);

}  // namespace console
