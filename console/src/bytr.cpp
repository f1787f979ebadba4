// bytr: assembles one source without a brick, prints the assembler's messages and, after a
// clean assembly, every block with its bytes; or turns block lines back into source.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assemble.h"
#include "block_lines.h"
#include "blt.h"
#include "bytr_defines.h"
#include "bytr_options.h"
#include "deps.h"
#include "diagnostics.h"
#include "disassemble.h"
#include "output.h"
#include "settings.h"
#include "trace.h"

namespace {

// Runs the command line: main parses it and goes to Assemble or Disassemble, whose result is the
// exit status. Assemble takes a short path when nothing needs to know where bytes came from, and
// otherwise puts a Trace between the reader and the assembler to serve the listing, the GNU
// diagnostics and the dependency rule. Disassemble reads block lines whole, parses them and prints
// source if no block failed. In both directions "-" stands for standard input, shown in messages
// under this name.
constexpr const char* kStdinName = "<stdin>";

// Everything a stream holds; false when it could not be read to its end.
bool ReadAll(FILE* stream, std::string& text) {
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        text.append(buffer, got);
    }
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    return std::ferror(stream) == 0;
}

// True when the two paths name one file, also through a link.
bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Writes what print makes to standard output, or when output names a file, to that file,
// which is replaced whole once everything is written; false when it could not be.
template <typename Print>
bool WriteResult(const std::string& output, Print print) {
    if (output.empty()) {
        print(stdout);  // a failure of standard output ends the run at exit
        return true;
    }
    console::OutputFile file;
    if (!file.Open(output)) {
        return false;
    }
    print(file.Stream());
    return file.Commit();
}

int Disassemble(const bytr::Options& options) {
    const std::string& path = options.disassemble;
    const bool standardInput = path == "-";
    const std::string name = standardInput ? kStdinName : path;
    FILE* input = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    std::string text;
    const bool read = input != nullptr && ReadAll(input, text);
    if (input != nullptr && !standardInput) {
        std::fclose(input);
    }
    if (!read) {
        console::PrintError("Error: Could not open \"%s\" for reading\n", name.c_str());
        return 1;
    }

    std::vector<disasm::Block> blocks;
    std::string error;
    if (!disasm::ParseBlockLines(text, blocks, error)) {
        console::PrintError("Error: %s:%s\n", name.c_str(), error.c_str());
        return 1;
    }
    if (blocks.empty()) {
        console::PrintError("Error: %s: no block lines (\"task 1 size 2 calls 0x00: 51 03\")\n", name.c_str());
        return 1;
    }
    std::vector<std::string> errors;
    const std::string source = disasm::Disassemble(*pvimboblt, blocks, errors);
    for (const std::string& e : errors) {
        console::PrintError("Error: %s:%s\n", name.c_str(), e.c_str());
    }
    if (!errors.empty()) {
        return 1;
    }
    return WriteResult(options.output, [&](FILE* out) { console::WriteTo(out, source.data(), source.size()); }) ? 0 : 1;
}

int Assemble(const bytr::Options& options) {
    if (const auto problem = vimbo::SettingsFileProblem()) {
        console::PrintError("bytr: %s; its settings are ignored\n", problem->c_str());
    }
    const bool standardInput = options.source == "-";
    const std::string name = standardInput ? kStdinName : options.source;
    CTextFileReader file;
    CFileReader input(stdin);
    IReader* source = &input;
    if (standardInput) {
        input.SetName(kStdinName);
    } else if (console::OpenSource(file, options.source.c_str())) {
        source = &file;
    } else {
        return 1;
    }
    for (const std::string* written : {&options.output, &options.deps.file}) {
        if (!standardInput && !written->empty() && IsSameFile(*written, options.source)) {
            console::PrintError("Error: The output file \"%s\" is the source\n", written->c_str());
            return 1;
        }
    }
    IncludeSearch search{options.includeFolders, standardInput ? std::string() : options.source};
    // The -D lines are read before the source, outside the trace, which sees only the file.
    const auto withDefines = [&](IReader& reader) -> std::unique_ptr<bytr::CDefinedReader> {
        return options.defines.empty() ? nullptr : std::make_unique<bytr::CDefinedReader>(reader, options.defines);
    };

    // A run that writes a file is traced, so that it knows which files the assembly read.
    const bool traced = options.listing || options.diagnostics == bytr::Diagnostics::GNU ||
                        options.deps.run != bytr::DepsRun::NONE || !options.output.empty();
    if (!traced) {
        // The plain run, as fast as the assembler goes.
        const auto defined = withDefines(*source);
        const console::Assembly assembly =
            console::AssembleAndReport(defined ? *defined : *source, stdout, std::move(search));
        file.Close();
        if (!assembly.clean) {
            console::PrintError("Error: \"%s\" did not assemble cleanly\n", name.c_str());
            return 1;
        }
        return WriteResult(options.output, [&](FILE* out) { console::PrintBlocks(assembly.blocks.get(), out); }) ? 0 : 1;
    }

    // With -M standard output is the rule's, so the messages go to standard error.
    const bool ruleOnly = options.deps.run == bytr::DepsRun::RULE_ONLY;
    _bcl* messages = nullptr;
    console::Trace trace(*source, name, std::move(search));
    const auto defined = withDefines(trace.Source());
    const console::Assembly assembly = console::AssembleAndReport(
        defined ? *defined : trace.Source(), ruleOnly ? stderr : stdout, trace.Table(), trace.Registry(), &messages);
    const console::BlockList messageList(messages);
    file.Close();
    if (options.diagnostics == bytr::Diagnostics::GNU) {
        std::fflush(stdout);
        console::PrintGnuDiagnostics(messages, trace, stderr);
    }
    if (!assembly.clean) {
        console::PrintError("Error: \"%s\" did not assemble cleanly\n", name.c_str());
        return 1;
    }
    // An include written over would lose the user's text.
    for (const std::string* written : {&options.output, &options.deps.file}) {
        const auto& files = trace.Files();
        if (!written->empty() && std::any_of(files.begin(), files.end(), [&](const console::TracedFile& read) {
                return IsSameFile(*written, read.path);
            })) {
            console::PrintError("Error: The output file \"%s\" is read by the assembly\n", written->c_str());
            return 1;
        }
    }
    // The rule before the blocks: a target that is there always has its rule.
    if (options.deps.run != bytr::DepsRun::NONE) {
        const std::string rule = console::DepsRule(options.deps, trace, !standardInput);
        if (options.deps.file.empty()) {
            console::WriteOut(rule.data(), rule.size());
        } else if (!console::WriteWholeFile(options.deps.file, rule)) {
            return 1;
        }
    }
    if (ruleOnly) {
        return 0;
    }
    const bool written = WriteResult(options.output, [&](FILE* out) {
        if (options.listing) {
            console::PrintListing(assembly.blocks.get(), trace, out);
        } else {
            console::PrintBlocks(assembly.blocks.get(), out);
        }
    });
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    console::GuardStandardOutput();
    bytr::Options options;
    switch (bytr::ParseOptions(argc, argv, options)) {
    case bytr::Parsed::HELP:
        bytr::PrintHelp(argc > 0 ? argv[0] : "bytr");
        return 0;
    case bytr::Parsed::VERSION:
        bytr::PrintVersion();
        return 0;
    case bytr::Parsed::USAGE_ERROR:
        return 2;
    case bytr::Parsed::RUN:
        break;
    }
    return options.disassemble.empty() ? Assemble(options) : Disassemble(options);
}
