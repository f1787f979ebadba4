// Parsing bytr's options. Usage errors name the problem and point at --help, in the manner
// of the GNU tools; they end the run with status 2.
#include "bytr_options.h"

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "blt.h"
#include "deps.h"

#ifndef VIMBO_VERSION
// Stands in when the build passes no version; it must be a string literal or a char pointer, as
// PrintVersion prints it with %s.
#define VIMBO_VERSION "unknown"
#endif

namespace bytr {
namespace {

// Starts above the range of a char, so that an option without a short form cannot collide with a
// letter in the switch of ParseOptions.
enum LongOnly { OPT_DIAGNOSTICS = 256 };

// With a null flag getopt_long returns the last field, so a long option ends in the same case as
// its letter. The row of zeros ends the table and must stay last.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"listing", no_argument, nullptr, 'l'},
    {"disassemble", required_argument, nullptr, 'd'},
    {"diagnostics", required_argument, nullptr, OPT_DIAGNOSTICS},
    {nullptr, 0, nullptr, 0},
};

// This is a printf format: PrintHelp fills the two %s with the program's name, so a percent sign
// added to the text has to be doubled.
constexpr const char* kHelp =
    "Usage: %s [OPTION]... FILE\n"
    "   or: %s --disassemble BLOCKFILE\n"
    "Assembles a Vimbo brick program without a brick: prints the assembler's messages and,\n"
    "after a clean assembly, one line per block with its bytes. FILE - reads standard input.\n"
    "\n"
    "  -o FILE                    write the blocks to FILE in place of standard output; FILE is\n"
    "                             replaced whole, and only after a clean assembly\n"
    "  -l, --listing              per block, one line per statement: offset, bytes, source line\n"
    "  -I DIR                     look for include files in DIR after the current folder and\n"
    "                             before VIMBO_INCLUDE; may be repeated\n"
    "  -D NAME[=VALUE]            #define NAME VALUE (1 without a value) before the first line\n"
    "  -d, --disassemble=BLOCKFILE\n"
    "                             read block lines (bytr's, or a vimbo-sim --dump) and print\n"
    "                             assembly source that assembles to the same bytes\n"
    "      --diagnostics=gnu      also write every error and warning as FILE:LINE: error: TEXT\n"
    "                             on standard error, after its include chain\n"
    "      --diagnostics=plain    the assembler's messages only (the default)\n"
    "  -h, --help                 show this text and exit\n"
    "  -V, --version              show the kit's version and the table's build and exit\n"
    "\n"
    "A make rule naming the source and every included file, after a clean assembly:\n"
    "  -M                         print the rule in place of the blocks (to -o FILE if given);\n"
    "                             the assembler's messages go to standard error\n"
    "  -MM                        the same, leaving out the files of the kit's data folder\n"
    "  -MD                        write the rule beside a normal run, to -o's FILE with the\n"
    "                             extension .d, else to the source with the extension .d\n"
    "  -MMD                       the same, leaving out the files of the kit's data folder\n"
    "  -MF FILE                   write the rule to FILE\n"
    "  -MP                        add an empty rule per include, so that a deleted one stops no build\n"
    "  -MT TARGET                 a target of the rule as given; may be repeated\n"
    "  -MQ TARGET                 the same, quoted for make\n"
    "                             (default target: -o's FILE with -MD, else the source with .bytr)\n"
    "\n"
    "Include files are looked for in the current folder, in each -I folder, in each folder of\n"
    "VIMBO_INCLUDE, in the kit's data folder, then in the source's own folder.\n"
    "A negative number is written - 2: -2 is a syntax error in a parameter. A token (a name, a\n"
    "number, a comment, a directive line) of 100 characters or more stops the assembly.\n"
    "Exit status: 0 after a clean run, 1 after an error or a warning, 2 after a usage error.\n";

// A directive's match starts after the '#' and may hold 99 characters.
constexpr size_t kLongestDirective = 99;

// Prints the message between the program's name and the pointer to --help, and adds the line end
// itself, so formats come without one. It does not stop the run: the caller must still return
// failure.
__attribute__((format(printf, 2, 3))) void UsageError(const char* program, const char* format, ...) {
    std::fprintf(stderr, "%s: ", program);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
}

// Compares with ASCII ranges, so the locale has no say in what a letter is. An empty text is no
// name, which refuses "-D =3".
bool IsName(const std::string& text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) {
        return false;
    }
    for (const char c : text) {
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// -D NAME[=VALUE], checked so that it makes exactly one #define line the assembler can read.
bool TakeDefine(const char* program, const char* text, Options& options) {
    // Split at the first '=', so "A=B=C" defines A as "B=C". "A=" defines A as nothing, while a
    // bare "A" gets 1.
    const char* equals = std::strchr(text, '=');
    const std::string name = equals != nullptr ? std::string(text, equals) : std::string(text);
    const std::string value = equals != nullptr ? std::string(equals + 1) : std::string("1");
    if (!IsName(name)) {
        UsageError(program, "-D %s: '%s' is no name (letters, digits and _, not a digit first)", text, name.c_str());
        return false;
    }
    // A line end in the value would close the directive early, and the rest would be read as
    // source text. The name needs no such test, as IsName lets no line end through.
    if (value.find('\n') != std::string::npos) {
        UsageError(program, "-D %s: a definition is one line", text);
        return false;
    }
    // The literal counts "define" and the two blanks around the name, 8 characters. A name of 1
    // and a value of 90 make 99 and pass; a value of 91 is refused.
    if (std::strlen("define  ") + name.size() + value.size() > kLongestDirective) {
        UsageError(program, "-D %s: too long; a #define line may have at most %zu characters after the #", text,
                   kLongestDirective);
        return false;
    }
    // A name given again takes the later value, as compilers take it, without the
    // redefinition warning that would fail the run.
    for (auto& [known, text] : options.defines) {
        // Here text is the stored value, not the parameter of the same name. The entry keeps its
        // first place: A=1, B=2, A=3 gives A=3 and then B=2.
        if (known == name) {
            text = value;
            return true;
        }
    }
    options.defines.emplace_back(name, value);
    return true;
}

// The rest of a -M option word: "-MD" gives "D". -MF, -MT and -MQ take their value glued or
// as the next word, as compilers read them; getopt alone would take "-M" with "F".
bool TakeDepsOption(const char* program, int argc, char** argv, Options& options, const char*& depsOnly) {
    // The argument of -M is optional and counts only when glued on, so optarg is null for a bare
    // -M, and in "-M FILE" the FILE stays an operand.
    const std::string rest = optarg != nullptr ? optarg : "";
    DepsOptions& deps = options.deps;
    const auto run = [&](DepsRun kind, bool dataFolderToo) {
        // -M wins over -MD, as it leaves no normal run for a rule to go beside.
        if (deps.run != DepsRun::RULE_ONLY) {
            deps.run = kind;
        }
        // Set even when the kind above stays as it was, so the last of these options decides about
        // the data folder: "-M -MMD" prints only the rule, without those files.
        deps.dataFolderToo = dataFolderToo;
        return true;
    };
    if (rest.empty()) return run(DepsRun::RULE_ONLY, true);
    if (rest == "M") return run(DepsRun::RULE_ONLY, false);
    if (rest == "D") return run(DepsRun::BESIDE, true);
    if (rest == "MD") return run(DepsRun::BESIDE, false);
    if (rest == "P") {
        deps.phony = true;
        // Keeps the first such option, which SettleDeps names if no -M, -MM, -MD or -MMD came with
        // it. That can be judged only after the whole command line is read.
        depsOnly = depsOnly != nullptr ? depsOnly : "-MP";
        return true;
    }
    // The empty rest has returned above, so there is a first character to read.
    const char letter = rest[0];
    if (letter != 'F' && letter != 'T' && letter != 'Q') {
        UsageError(program, "unrecognized option '-M%s'", rest.c_str());
        return false;
    }
    static const char* const kNames[] = {"-MF", "-MT", "-MQ"};
    const char* name = kNames[letter == 'F' ? 0 : letter == 'T' ? 1 : 2];
    std::string value;
    // "-MFout.d" arrives as "Fout.d" and gives "out.d"; a lone "F" goes on to the next word.
    if (rest.size() > 1) {
        value = rest.substr(1);
    } else if (optind < argc) {
        // Moving optind past the word keeps getopt_long from reading the value again as an operand
        // or an option. The word is taken whatever it looks like, even with a dash in front.
        value = argv[optind++];
    } else {
        UsageError(program, "option '%s' requires an argument", name);
        return false;
    }
    depsOnly = depsOnly != nullptr ? depsOnly : name;
    if (letter == 'F') {
        // A later -MF replaces the file, whereas targets add up. -MQ is quoted at this point, so
        // that the list holds text ready for the rule and nobody has to remember which option a
        // target came from.
        deps.file = value;
    } else {
        deps.targets.push_back(letter == 'Q' ? console::MakeQuoted(value) : value);
    }
    return true;
}

// Checks how the dependency options go together and fills in the default file and target.
bool SettleDeps(const char* program, Options& options, const char* depsOnly) {
    // Runs once all options and the source are known, because the defaults depend on both and the
    // options may come in any order. The checks come first, so the defaults below can count on a
    // name to build from.
    DepsOptions& deps = options.deps;
    if (deps.run == DepsRun::NONE) {
        if (depsOnly != nullptr) {
            UsageError(program, "%s needs -M, -MM, -MD or -MMD", depsOnly);
            return false;
        }
        return true;
    }
    if (options.listing && deps.run == DepsRun::RULE_ONLY) {
        UsageError(program, "--listing has no blocks to show with -M or -MM");
        return false;
    }
    const bool beside = deps.run == DepsRun::BESIDE;
    const bool standardInput = options.source == "-";
    // Either -MF names the rule's file or -o gives a name to derive it from; with neither, only
    // the source's name is left, and "-" is none.
    if (beside && standardInput && deps.file.empty() && options.output.empty()) {
        UsageError(program, "%s needs -MF FILE or -o FILE: standard input has no name to make one of",
                   deps.dataFolderToo ? "-MD" : "-MMD");
        return false;
    }
    // An -o file serves as the default target only beside a normal run. With -M it is where the
    // rule goes, so standard input then needs a target of its own.
    if (deps.targets.empty() && standardInput && !(beside && !options.output.empty())) {
        UsageError(program, "-MT TARGET is needed: standard input has no name to make a target of");
        return false;
    }
    // With "-MD -o out" the target is out itself, the file the run makes. It is quoted like an -MQ
    // target, since a file name may hold characters that make treats specially.
    if (deps.targets.empty()) {
        deps.targets.push_back(console::MakeQuoted(
            beside && !options.output.empty() ? options.output : console::WithExtension(options.source, ".bytr")));
    }
    // For -M without -o this stays empty, which Assemble takes as standard output.
    if (deps.file.empty()) {
        // -M's rule is the run's output; -MD's goes beside the output.
        deps.file = !beside ? options.output
                    : console::WithExtension(options.output.empty() ? options.source : options.output, ".d");
    }
    // With -M no blocks are written, so the output is dropped. This has to come last, as the
    // default for the rule's file above still reads it.
    if (!beside) {
        options.output.clear();
    }
    return true;
}

}  // namespace

// Expects options with its default values: folders, definitions and targets are added to what is
// there, and "not given" is told by an empty string or the default value.
Parsed ParseOptions(int argc, char** argv, Options& options) {
    const char* program = argc > 0 ? argv[0] : "bytr";
    const char* depsOnly = nullptr;  // the first of -MF, -MT, -MQ, -MP, which need a -M option
    // Lets getopt_long print its own message for an unknown option or a missing argument, and
    // starts the scan at the first word after the program's name.
    opterr = 1;
    optind = 1;
    for (;;) {
        // A colon marks a required argument and two an optional one, so "-MMD" comes back as 'M'
        // with "MD" in optarg.
        const int c = getopt_long(argc, argv, "hVlo:I:D:d:M::", kLongOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'h':
            // Returns at once, so words after -h or -V go unchecked, while a usage error before it
            // has already ended the run.
            return Parsed::HELP;
        case 'V':
            return Parsed::VERSION;
        case 'l':
            options.listing = true;
            break;
        case 'o':
            options.output = optarg;
            break;
        case 'I':
            options.includeFolders.emplace_back(optarg);
            break;
        case 'D':
            if (!TakeDefine(program, optarg, options)) {
                return Parsed::USAGE_ERROR;
            }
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
            if (!TakeDepsOption(program, argc, argv, options, depsOnly)) {
                return Parsed::USAGE_ERROR;
            }
            break;
        default:  // getopt_long has named the option already
            std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
            return Parsed::USAGE_ERROR;
        }
    }

    // After the loop optind stands at the first operand. A lone "-" counts as one, which is how
    // standard input is named.
    const int operands = argc - optind;
    if (!options.disassemble.empty()) {
        // -o is missing from this test because disassembly honours it too. An explicit
        // --diagnostics=plain passes, as it cannot be told from the default.
        if (operands > 0 || options.listing || options.deps.run != DepsRun::NONE || depsOnly != nullptr ||
            !options.includeFolders.empty() || !options.defines.empty() ||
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
    // Stored as given, "-" included; SettleDeps reads it for the default names, so it must be set
    // before that call.
    options.source = argv[optind];
    return SettleDeps(program, options, depsOnly) ? Parsed::RUN : Parsed::USAGE_ERROR;
}

void PrintHelp(const char* program) { std::printf(kHelp, program, program); }

void PrintVersion() {
    std::printf("bytr (Vimbo SDK) %s\n", VIMBO_VERSION);
    // Names the table linked into this program, the one Disassemble decodes with and a plain
    // assembly uses.
    std::printf("Lookup table \"%s\", build %d\n", pvimboblt->name, GetBuild());
}

}  // namespace bytr
