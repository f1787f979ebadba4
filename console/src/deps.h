// A make rule naming the source and every file it included, so a build reruns bytr when
// one of them changes.
#pragma once

#include <string>

namespace console {

class Trace;

// The rule's default target: source with its extension replaced by ".bytr".
std::string DefaultDepsTarget(const std::string& source);

// "target: source inc.h\n" and an empty rule per included file, so that a deleted include
// does not stop make; a source read from standard input is left out. Writes it to path;
// false after printing why it could not.
bool WriteDeps(const std::string& path, const std::string& target, const Trace& trace, bool sourceIsFile);

}  // namespace console
