// bytr's block output: one line per block with its bytes, or with --listing one line per
// statement under each block's header.
#pragma once

#include <cstdio>

#include "bytr.h"

namespace console {

class Trace;

// "task 1 size 4 calls 0x04: 17 02 51 03" to out, one write per block. False when a write
// failed.
bool PrintBlocks(const _bcl* blocks, FILE* stream);

// Per block its header ("task 1 size 4 calls 0x04:") and per statement its offset, its bytes,
// the file and line it came from ('+' before an included one) and that line's text. The
// blocks must come from the traced translation.
bool PrintListing(const _bcl* blocks, Trace& trace, FILE* out);

}  // namespace console
