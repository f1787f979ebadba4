// The messages placed in their sources by the language services, printed as build tools
// print theirs, with a note after the messages that two rules of the language lead to.
#include "diagnostics.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "lang.h"
#include "trace.h"

namespace console {
namespace {

// A sign directly before digits, outside a comment: the line holds a signed number where the
// grammar takes one only as a task or subroutine number.
bool HasSignedNumber(std::string_view line) {
    line = line.substr(0, std::min(line.find(';'), line.find("//")));
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if ((line[i] == '-' || line[i] == '+') && line[i + 1] >= '0' && line[i + 1] <= '9') {
            return true;
        }
    }
    return false;
}

bool Always(std::string_view) { return true; }

// The rules of the language that newcomers trip over, named after the message they lead to.
struct Note {
    std::string_view message;
    bool (*applies)(std::string_view line);  // given the text of the message's line
    const char* text;
};
constexpr Note kNotes[] = {
    {"Syntax error", HasSignedNumber,
     "a sign written directly before digits makes a signed number, which stands only after task and sub: "
     "write a negative number as - 2 and a sum as x + 1"},
    {"Token buffer overflow", Always,
     "a name, a number, a comment or a directive line is read as one token, and a token may have at most 99 "
     "characters"},
};

}  // namespace

void PrintGnuDiagnostics(const _bcl* messages, const Trace& trace, FILE* out) {
    const std::vector<TracedFile>& files = trace.Files();
    for (const lang::Message& d : lang::PlaceMessages(messages)) {
        const int file = d.source < static_cast<int>(files.size()) ? d.source : 0;
        for (int f = file; files[f].includedFrom >= 0; f = files[f].includedFrom) {
            std::fprintf(out, "In file included from %s:%d:\n", files[files[f].includedFrom].path.c_str(),
                         files[f].includedAt);
        }
        const char* severity = d.severity == lang::Severity::Warning ? "warning" : "error";
        const char* path = files[file].path.c_str();
        if (d.line <= 0) {
            std::fprintf(out, "%s: %s: %s\n", path, severity, d.text.c_str());
            continue;
        }
        // A block left open is found after the last line, where no editor can go.
        const int line = std::min<int>(d.line, trace.CurrentLine(file));
        std::fprintf(out, "%s:%d: %s: %s\n", path, line, severity, d.text.c_str());
        for (const Note& note : kNotes) {
            if (d.text == note.message && note.applies(trace.LineText(file, line))) {
                std::fprintf(out, "%s:%d: note: %s\n", path, line, note.text);
            }
        }
    }
}

}  // namespace console
