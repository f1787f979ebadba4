// Parsing bytr's options. Usage errors name the problem and point at --help, in the manner
// of the GNU tools; they end the run with status 2.
#include "bytr_options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "blt.h"

#ifndef VIMBO_VERSION
#define VIMBO_VERSION "unknown"
#endif

namespace bytr {
namespace {

// Turns argv into an Options value and a verdict on what the run should do. The loop takes options
// in the order given, so the last of a repeated one wins, and what depends on several of them is
// checked after it. Long options without a letter get codes from 256 up, which no option letter
// can equal. The -MT spelling arrives as -M with an argument starting with T and is sorted out by
// TakeDepsTarget. Usage errors are printed here, leaving the caller just the status.
enum LongOnly { OPT_DIAGNOSTICS = 256, OPT_DEPS_TARGET };

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"listing", no_argument, nullptr, 'l'},
    {"disassemble", required_argument, nullptr, 'd'},
    {"diagnostics", required_argument, nullptr, OPT_DIAGNOSTICS},
    {"deps", required_argument, nullptr, 'M'},
    {"deps-target", required_argument, nullptr, OPT_DEPS_TARGET},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* kHelp =
    "Usage: %s [OPTION]... FILE\n"
    "   or: %s --disassemble BLOCKFILE\n"
    "Assembles a Vimbo brick program without a brick: prints the assembler's messages and,\n"
    "after a clean assembly, one line per block with its bytes. FILE - reads standard input.\n"
    "\n"
    "  -l, --listing              per block, one line per statement: offset, bytes, source line\n"
    "  -d, --disassemble=BLOCKFILE\n"
    "                             read block lines (bytr's, or a vimbo-sim --dump) and print\n"
    "                             assembly source that assembles to the same bytes\n"
    "      --diagnostics=gnu      also write every error and warning as FILE:LINE: error: TEXT\n"
    "                             on standard error, after its include chain\n"
    "      --diagnostics=plain    the assembler's messages only (the default)\n"
    "  -M, --deps=DEPFILE         write a make rule naming the source and every included file\n"
    "  -MT TARGET, --deps-target=TARGET\n"
    "                             the rule's target (default: the source with the extension .bytr)\n"
    "  -h, --help                 show this text and exit\n"
    "  -V, --version              show the kit's version and the table's build and exit\n"
    "\n"
    "Include files are looked for in the current folder, in each folder of VIMBO_INCLUDE, then\n"
    "in the kit's data folder.\n"
    "Exit status: 0 after a clean run, 1 after an error or a warning, 2 after a usage error.\n";

// format holds one %s, filled with what; the program name and the hint are added around it.
void UsageError(const char* program, const char* format, const char* what) {
    std::fprintf(stderr, "%s: ", program);
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
}

enum class DepsTarget { NOT_GIVEN, TAKEN, MISSING };

// "-MT TARGET" and "-MTTARGET" as compilers spell them; getopt alone would read -M with "T".
DepsTarget TakeDepsTarget(int argc, char** argv, Options& options) {
    // getopt_long has moved optind past the argument, so this is the word that held it.
    const char* word = argv[optind - 1];
    // Only an argument glued to the option word: "-M -MT" names the file "-MT".
    if (optarg != word + 2 || std::strncmp(word, "-MT", 3) != 0) {
        return DepsTarget::NOT_GIVEN;
    }
    // "-MTprog.bytr" gives "prog.bytr"; a bare "-MT" takes the next word.
    if (word[3] != '\0') {
        options.depsTarget = word + 3;
    } else if (optind < argc) {
        // Advancing optind consumes the target, otherwise getopt_long would take it for an operand
        // or an option.
        options.depsTarget = argv[optind++];
    } else {
        return DepsTarget::MISSING;
    }
    return DepsTarget::TAKEN;
}

}  // namespace

Parsed ParseOptions(int argc, char** argv, Options& options) {
    const char* program = argc > 0 ? argv[0] : "bytr";
    bool depsGiven = false;
    // With opterr set, getopt_long prints its own message for an unknown option or a lacking
    // argument.
    opterr = 1;
    // Scanning starts at the first word after the program name.
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, "hVld:M:", kLongOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'h':
            // Help and version end the scan at once, so words after them are not checked.
            return Parsed::HELP;
        case 'V':
            return Parsed::VERSION;
        case 'l':
            options.listing = true;
            break;
        case 'd':
            options.disassemble = optarg;
            break;
        case OPT_DIAGNOSTICS:
            if (std::strcmp(optarg, "gnu") == 0) {
                options.diagnostics = Diagnostics::GNU;
            } else if (std::strcmp(optarg, "plain") == 0) {
                options.diagnostics = Diagnostics::PLAIN;
            } else {
                UsageError(program, "unknown diagnostics style '%s' (gnu or plain)", optarg);
                return Parsed::USAGE_ERROR;
            }
            break;
        case 'M':
            // The optarg here is either a file name or the glued "T..." of -MT; just the former
            // counts as -M.
            switch (TakeDepsTarget(argc, argv, options)) {
            case DepsTarget::NOT_GIVEN:
                options.depsFile = optarg;
                depsGiven = true;
                break;
            case DepsTarget::TAKEN:
                break;
            case DepsTarget::MISSING:
                UsageError(program, "option '%s' requires an argument", "-MT");
                return Parsed::USAGE_ERROR;
            }
            break;
        case OPT_DEPS_TARGET:
            options.depsTarget = optarg;
            break;
        default:  // getopt_long has named the option already
            std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
            return Parsed::USAGE_ERROR;
        }
    }

    // By default GNU getopt_long moves operands behind the options, so the words left from optind
    // on are the files.
    const int operands = argc - optind;
    if (!options.disassemble.empty()) {
        // --diagnostics=plain passes, since it leaves the default value in place.
        if (operands > 0 || options.listing || depsGiven || !options.depsTarget.empty() ||
            options.diagnostics != Diagnostics::PLAIN) {
            UsageError(program, "%s takes no source file and no assembling option", "--disassemble");
            return Parsed::USAGE_ERROR;
        }
        return Parsed::RUN;
    }
    if (operands != 1) {
        UsageError(program, "%s", operands == 0 ? "no source file given" : "more than one source file given");
        return Parsed::USAGE_ERROR;
    }
    options.source = argv[optind];
    // A target without a rule to carry it would have no effect.
    if (!options.depsTarget.empty() && !depsGiven) {
        UsageError(program, "%s needs -M FILE", "-MT");
        return Parsed::USAGE_ERROR;
    }
    if (depsGiven && options.source == "-" && options.depsTarget.empty()) {
        // The format takes its one argument at the front here: "-MT TARGET is needed: standard
        // input has no name ...".
        UsageError(program, "%s: standard input has no name to make a target of", "-MT TARGET is needed");
        return Parsed::USAGE_ERROR;
    }
    return Parsed::RUN;
}

// kHelp names the program twice, hence the argument given twice.
void PrintHelp(const char* program) { std::printf(kHelp, program, program); }

void PrintVersion() {
    std::printf("bytr (Vimbo SDK) %s\n", VIMBO_VERSION);
    std::printf("Lookup table \"%s\", build %d\n", pvimboblt->name, GetBuild());
}

}  // namespace bytr
