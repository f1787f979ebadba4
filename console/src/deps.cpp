// Writing the dependency file in the make syntax that Ninja reads too.
#include "deps.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "assemble.h"
#include "trace.h"

namespace console {
namespace {

// Blanks, '#' and '$' would end or change a make word.
std::string Escaped(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == ' ' || c == '\t' || c == '#') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string DefaultDepsTarget(const std::string& source) {
    const size_t slash = source.rfind('/');
    const size_t dot = source.rfind('.');
    // The dot has to come after the first character of the last path part: "src/prog.vb" is cut to
    // "src/prog", while "src/.hidden" and "a.d/prog" keep their whole name.
    const bool hasExtension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    return (hasExtension ? source.substr(0, dot) : source) + ".bytr";
}

bool WriteDeps(const std::string& path, const std::string& target, const Trace& trace, bool sourceIsFile) {
    std::vector<std::string> prerequisites;
    const std::vector<TracedFile>& files = trace.Files();
    // File 0 is the source itself, which has no path to name when it came from standard input.
    for (size_t i = sourceIsFile ? 0 : 1; i < files.size(); ++i) {
        // A path met twice is named once.
        if (std::find(prerequisites.begin(), prerequisites.end(), files[i].path) == prerequisites.end()) {
            prerequisites.push_back(files[i].path);
        }
    }
    std::string text = Escaped(target) + ":";
    for (const std::string& p : prerequisites) {
        text += " " + Escaped(p);
    }
    text += "\n";
    // The source gets no empty rule, so make still complains when it is gone.
    for (size_t i = sourceIsFile ? 1 : 0; i < prerequisites.size(); ++i) {
        text += Escaped(prerequisites[i]) + ":\n";
    }

    FILE* file = std::fopen(path.c_str(), "w");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose writes out what is still buffered, so a full disk may show up here first.
    if (file != nullptr && std::fclose(file) != 0) {
        written = false;
    }
    if (!written) {
        PrintError("Error: Could not write the dependency file \"%s\"\n", path.c_str());
    }
    return written;
}

}  // namespace console
