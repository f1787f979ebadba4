// A make rule naming the source and every file it included, so a build reruns bytr when
// one of them changes.
#pragma once

#include <string>

#include "bytr_options.h"

namespace console {

class Trace;

// name as one make word: blanks and '#' get a backslash (and the backslashes before a blank
// are doubled), '$' is doubled.
std::string MakeQuoted(const std::string& name);

// path with the extension of its last part replaced by extension, or extension added.
std::string WithExtension(const std::string& path, const std::string& extension);

// "targets: source inc.h\n", each file once; with deps.phony an empty rule per include, so
// that a deleted include does not stop make. A source read from standard input is left
// out, and so are the files of the kit's data folder unless deps.dataFolderToo.
std::string DepsRule(const bytr::DepsOptions& deps, const Trace& trace, bool sourceIsFile);

}  // namespace console
