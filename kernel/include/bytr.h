// Public face of the assembler kernel library (libbytr.so): the two list formats it hands
// back, the download-sequence helpers, and the translate entry.
#pragma once

#include <cstdint>

#include "krn_commandrecord.h"  // KRN_COMMANDRECORD

#define BYTR_API __attribute__((visibility("default")))

class BltBytecodeLookupTable;
class CRegistry;
class IReader;
class IWriter;

// Record kinds of a _bcl list.
constexpr int32_t BCL_INFO = 0;
constexpr int32_t BCL_TASK = 1;
constexpr int32_t BCL_SUB = 2;
constexpr int32_t BCL_COMMAND = 3;
constexpr int32_t BCL_MESSAGE = 6;

// One record serves for assembled blocks, command byte strings and ready-to-print messages.
// The field order is a contract with the tools.
struct _bcl {
    int32_t kind;
    int32_t id;         // block number; -1 for commands; the message code for messages
    uint32_t size;      // bytes at data; for messages the text length plus its NUL
    uint32_t calls;     // subroutines 0-7 a block calls, as a bit set
    int32_t replySize;  // reply bytes the brick sends for a command
    unsigned char* data;
    _bcl* next;
};

extern "C" {

// Splits task and subroutine blocks into download headers and checksummed chunks of at
// most maxChunk bytes; commands are copied. Returns a new list (null for an empty input)
// that the caller frees with free_bytecodelist; the input is not changed.
BYTR_API _bcl* split_bytecodelist(const _bcl* list, uint16_t maxChunk);

// Turns the BCL_COMMAND records of a list into a new command record list (null when there
// are none); the caller frees it with free_krncommandrecordlist.
BYTR_API KRN_COMMANDRECORD* convert_bytecodelist(const _bcl* list);

BYTR_API void free_bytecodelist(_bcl* list);
BYTR_API void free_krncommandrecordlist(KRN_COMMANDRECORD* list);

// Assembles the source behind reader against table. Returns 0 when the parser reached the
// end of the source, 0xFFFFFFFF when it gave up. *blocks and *messages receive new lists
// that the caller frees with free_bytecodelist.
BYTR_API uint32_t translate(const BltBytecodeLookupTable* table, CRegistry* registry,
                            IReader* reader, IWriter* writer, _bcl** blocks, _bcl** messages);

}  // extern "C"
