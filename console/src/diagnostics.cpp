// Following the include chain through the source-entered ("-> name") and source-left ("<-")
// messages, and taking each error or warning apart into severity, line and text.
#include "diagnostics.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "trace.h"

namespace console {
namespace {

// Texts the parser reports with the line of the source itself, wherever the token came from.
constexpr const char* kParserTexts[] = {"Syntax error", "Parser stack overflow"};

struct Diagnostic {
    const char* severity = "error";
    long line = 0;  // 0: the message names no line
    std::string_view text;
};

// Takes "Error - line 12  : text" apart; false when the message has no such prefix.
bool TakeLinePrefix(std::string_view& text, std::string_view prefix, long& line) {
    if (text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::string number(text.substr(prefix.size(), 12));
    char* end = nullptr;
    line = std::strtol(number.c_str(), &end, 10);
    size_t at = prefix.size() + static_cast<size_t>(end - number.c_str());
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    if (end == number.c_str() || text.substr(at, 2) != ": ") {
        return false;
    }
    text.remove_prefix(at + 2);
    return true;
}

Diagnostic Parse(const _bcl& message) {
    Diagnostic d;
    std::string_view text(reinterpret_cast<const char*>(message.data), message.size > 0 ? message.size - 1 : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (TakeLinePrefix(text, "Warning - line ", d.line)) {
        d.severity = "warning";
    } else if (!TakeLinePrefix(text, "Error - line ", d.line) && text.substr(0, 7) == "Error: ") {
        text.remove_prefix(7);
    }
    d.text = text;
    return d;
}

bool IsParserText(std::string_view text) {
    for (const char* parser : kParserTexts) {
        if (text == parser) {
            return true;
        }
    }
    return false;
}

bool StartsEntering(const _bcl& m) {
    const char* text = reinterpret_cast<const char*>(m.data);
    const size_t blanks = std::strspn(text, " ");
    return std::strncmp(text + blanks, "-> ", 3) == 0;
}

bool StartsLeaving(const _bcl& m) {
    const char* text = reinterpret_cast<const char*>(m.data);
    return std::strcmp(text + std::strspn(text, " "), "<-\n") == 0;
}

}  // namespace

void PrintGnuDiagnostics(const _bcl* messages, const Trace& trace, FILE* out) {
    const std::vector<TracedFile>& files = trace.Files();
    std::vector<int> open;  // the chain of sources being read, the source itself first
    int entered = 0;
    for (const _bcl* m = messages; m; m = m->next) {
        if (m->kind == BCL_INFO) {
            if (m->size > 0 && StartsEntering(*m)) {
                open.push_back(entered < static_cast<int>(files.size()) ? entered : 0);
                ++entered;
            } else if (m->size > 0 && StartsLeaving(*m) && !open.empty()) {
                open.pop_back();
            }
            continue;
        }
        const Diagnostic d = Parse(*m);
        const int file = open.empty() || IsParserText(d.text) ? 0 : open.back();
        for (int f = file; files[f].includedFrom >= 0; f = files[f].includedFrom) {
            std::fprintf(out, "In file included from %s:%d:\n", files[files[f].includedFrom].path.c_str(),
                         files[f].includedAt);
        }
        if (d.line > 0) {
            std::fprintf(out, "%s:%ld: %s: %.*s\n", files[file].path.c_str(), d.line, d.severity,
                         static_cast<int>(d.text.size()), d.text.data());
        } else {
            std::fprintf(out, "%s: %s: %.*s\n", files[file].path.c_str(), d.severity,
                         static_cast<int>(d.text.size()), d.text.data());
        }
    }
}

}  // namespace console
