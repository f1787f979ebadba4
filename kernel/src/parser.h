// The assembler's parser: reads the tokens of a whole source and hands every complete task,
// subroutine and direct command to the emitter.
#pragma once

#include <cstdint>

#include "bytr.h"

struct AssemblyContext;
class Scanner;

// Parses everything the scanner delivers. Returns 0 when the parser reached the end of the
// source, with *blocks the assembled blocks in source order (the caller owns them), or 1
// when it gave up, with *blocks null.
int32_t ParseSource(AssemblyContext& context, Scanner& scanner, _bcl** blocks);
