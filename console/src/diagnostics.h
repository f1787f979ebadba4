// The assembler's errors and warnings in the form editors and build tools jump to:
// "FILE:LINE: error: TEXT", after "In file included from FILE:LINE:" lines for an include.
#pragma once

#include <cstdio>

#include "bytr.h"

namespace console {

class Trace;

// Writes every error and warning of messages, from the traced translation, to out.
void PrintGnuDiagnostics(const _bcl* messages, const Trace& trace, FILE* out);

}  // namespace console
