// bytr's command line: GNU-style options read with getopt_long, and the dependency options
// spelled as compilers spell them (-M, -MM, -MD, -MMD, -MF, -MP, -MT, -MQ).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bytr {

enum class Diagnostics { PLAIN, GNU };

// What -M and its relatives asked for.
enum class DepsRun {
    NONE,
    RULE_ONLY,  // -M, -MM: the rule in place of the blocks
    BESIDE,     // -MD, -MMD: the rule in a file beside a normal run
};

struct DepsOptions {
    DepsRun run = DepsRun::NONE;
    bool dataFolderToo = true;         // false with -MM, -MMD: the kit's data folder is left out
    bool phony = false;                // -MP: an empty rule per include
    std::string file;                  // -MF; empty for the default
    std::vector<std::string> targets;  // -MT as given, -MQ quoted for make; empty for the default
};

struct Options {
    std::string source;       // the file to assemble; "-" for standard input
    std::string disassemble;  // the block file to turn back into source; "-" for standard input
    std::string output;       // -o: the file the blocks go to; empty for standard output
    bool listing = false;
    Diagnostics diagnostics = Diagnostics::PLAIN;
    std::vector<std::string> includeFolders;                   // -I, in order
    std::vector<std::pair<std::string, std::string>> defines;  // -D NAME=VALUE, in order
    DepsOptions deps;
};

enum class Parsed { RUN, HELP, VERSION, USAGE_ERROR };

// Reads argv into options. A usage error has been reported on standard error already.
Parsed ParseOptions(int argc, char** argv, Options& options);

// The --help and --version texts.
void PrintHelp(const char* program);
void PrintVersion();

}  // namespace bytr
