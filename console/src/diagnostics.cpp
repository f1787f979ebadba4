// The messages placed in their sources by the language services, printed as build tools
// print theirs.
#include "diagnostics.h"

#include <vector>

#include "lang.h"
#include "trace.h"

namespace console {

void PrintGnuDiagnostics(const _bcl* messages, const Trace& trace, FILE* out) {
    const std::vector<TracedFile>& files = trace.Files();
    for (const lang::Message& d : lang::PlaceMessages(messages)) {
        const int file = d.source < static_cast<int>(files.size()) ? d.source : 0;
        for (int f = file; files[f].includedFrom >= 0; f = files[f].includedFrom) {
            std::fprintf(out, "In file included from %s:%d:\n", files[files[f].includedFrom].path.c_str(),
                         files[f].includedAt);
        }
        const char* severity = d.severity == lang::Severity::Warning ? "warning" : "error";
        if (d.line > 0) {
            std::fprintf(out, "%s:%d: %s: %s\n", files[file].path.c_str(), d.line, severity, d.text.c_str());
        } else {
            std::fprintf(out, "%s: %s: %s\n", files[file].path.c_str(), severity, d.text.c_str());
        }
    }
}

}  // namespace console
