// Standard output that cannot be written makes the run fail instead of passing for success.
#pragma once

#include <cstddef>

namespace console {

// Call first in main: a closed standard output ends the run at once, and from then on a
// write or flush of standard output that failed ends it with status 1 at exit, whatever
// main returned, with "Error: Could not write to standard output (REASON)" on standard error.
// Standard output that is no terminal gets a large buffer.
void GuardStandardOutput();

// Writes size bytes to standard output; false on failure, whose reason is kept for the report.
bool WriteOut(const char* data, size_t size);

}  // namespace console
