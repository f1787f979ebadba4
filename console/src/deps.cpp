// Writing the dependency rule in the make syntax that Ninja reads too.
#include "deps.h"

#include <algorithm>
#include <vector>

#include "trace.h"

namespace console {

std::string MakeQuoted(const std::string& name) {
    std::string out;
    size_t backslashes = 0;  // the run of backslashes just written
    for (const char c : name) {
        if (c == ' ' || c == '\t') {
            out.append(backslashes + 1, '\\');
        } else if (c == '#') {
            out += '\\';
        } else if (c == '$') {
            out += '$';
        }
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return out;
}

std::string WithExtension(const std::string& path, const std::string& extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    return (hasExtension ? path.substr(0, dot) : path) + extension;
}

std::string DepsRule(const bytr::DepsOptions& deps, const Trace& trace, bool sourceIsFile) {
    std::vector<std::string> prerequisites;
    const std::vector<TracedFile>& files = trace.Files();
    for (size_t i = sourceIsFile ? 0 : 1; i < files.size(); ++i) {
        const std::string name = MakeQuoted(files[i].path);
        if ((deps.dataFolderToo || !files[i].inDataFolder) &&
            std::find(prerequisites.begin(), prerequisites.end(), name) == prerequisites.end()) {
            prerequisites.push_back(name);
        }
    }
    std::string text;
    for (const std::string& target : deps.targets) {
        text += (text.empty() ? "" : " ") + target;
    }
    text += ":";
    for (const std::string& p : prerequisites) {
        text += " " + p;
    }
    text += "\n";
    for (size_t i = sourceIsFile ? 1 : 0; deps.phony && i < prerequisites.size(); ++i) {
        text += prerequisites[i] + ":\n";
    }
    return text;
}

}  // namespace console
