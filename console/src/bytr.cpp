// bytr: assembles one source without a brick, prints the assembler's messages and, after a
// clean assembly, every block with its bytes; or turns block lines back into source.
#include <cstdio>
#include <string>
#include <vector>

#include "assemble.h"
#include "block_lines.h"
#include "blt.h"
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

int Disassemble(const std::string& path) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? kStdinName : path;
    FILE* input = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    std::string text;
    const bool read = input != nullptr && ReadAll(input, text);
    // stdin is not this function's to close.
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
    // Every bad block is reported before giving up, and no partial source is printed.
    for (const std::string& e : errors) {
        console::PrintError("Error: %s:%s\n", name.c_str(), e.c_str());
    }
    if (!errors.empty()) {
        return 1;
    }
    console::WriteOut(source.data(), source.size());
    return 0;
}

int Assemble(const bytr::Options& options) {
    if (const auto problem = vimbo::SettingsFileProblem()) {
        console::PrintError("bytr: %s; its settings are ignored\n", problem->c_str());
    }
    const bool standardInput = options.source == "-";
    const std::string name = standardInput ? kStdinName : options.source;
    // Both readers live until the function returns, because source points at one of them.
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

    // Each of these needs the origin of statements or files, which the plain run does not record.
    const bool traced = options.listing || options.diagnostics == bytr::Diagnostics::GNU || !options.depsFile.empty();
    if (!traced) {
        // The plain run, as fast as the assembler goes.
        const console::Assembly assembly = console::AssembleAndReport(*source, stdout);
        file.Close();
        if (!assembly.clean) {
            console::PrintError("Error: \"%s\" did not assemble cleanly\n", name.c_str());
            return 1;
        }
        console::PrintBlocks(assembly.blocks.get());
        return 0;
    }

    _bcl* messages = nullptr;
    console::Trace trace(*source, name);
    const console::Assembly assembly =
        console::AssembleAndReport(trace.Source(), stdout, trace.Table(), trace.Registry(), &messages);
    // Takes over the list after the call has filled it, so that each return below frees it;
    // messages stays valid for reading meanwhile.
    const console::BlockList messageList(messages);
    file.Close();
    if (options.diagnostics == bytr::Diagnostics::GNU) {
        // The plain messages may still be in stdout's buffer and belong before these.
        std::fflush(stdout);
        console::PrintGnuDiagnostics(messages, trace, stderr);
    }
    if (!assembly.clean) {
        console::PrintError("Error: \"%s\" did not assemble cleanly\n", name.c_str());
        return 1;
    }
    // The rule is written after a clean assembly and before the blocks; if it fails, no blocks are
    // printed.
    if (!options.depsFile.empty()) {
        const std::string target =
            options.depsTarget.empty() ? console::DefaultDepsTarget(options.source) : options.depsTarget;
        if (!console::WriteDeps(options.depsFile, target, trace, !standardInput)) {
            return 1;
        }
    }
    if (options.listing) {
        console::PrintListing(assembly.blocks.get(), trace);
    } else {
        console::PrintBlocks(assembly.blocks.get());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs ahead of the option parsing, since help and version already print.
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
    return options.disassemble.empty() ? Assemble(options) : Disassemble(options.disassemble);
}
