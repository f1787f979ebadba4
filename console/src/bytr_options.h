// bytr's command line: GNU-style options read with getopt_long.
#pragma once

#include <string>

namespace bytr {

enum class Diagnostics { PLAIN, GNU };

struct Options {
    std::string source;        // the file to assemble; "-" for standard input
    std::string disassemble;   // the block file to turn back into source; "-" for standard input
    bool listing = false;
    Diagnostics diagnostics = Diagnostics::PLAIN;
    std::string depsFile;      // where the make rule goes; empty for none
    std::string depsTarget;    // the rule's target; empty for the default
};

enum class Parsed { RUN, HELP, VERSION, USAGE_ERROR };

// Reads argv into options. A usage error has been reported on standard error already.
Parsed ParseOptions(int argc, char** argv, Options& options);

// The --help and --version texts.
void PrintHelp(const char* program);
void PrintVersion();

}  // namespace bytr
