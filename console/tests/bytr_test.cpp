// bytr as a process: its options and their usage errors, the listing, the GNU-style
// diagnostics, the dependency file, the disassembler, and standard output that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "process.h"

namespace console_test {
namespace {

// The build passes both paths in as macros. kBytr also goes out as argv[0], so the usage tests can
// expect that same full path in front of the message.
const std::string kBytr = BYTR_PATH;
const std::string kVimboDos = VIMBODOS_PATH;

// VIMBO_INCLUDE has to stay the last pair: the dependency test replaces its value through
// env.back(). The missing configuration folder keeps the settings of whoever runs the tests out of
// the results.
Environment Quiet() { return {{"XDG_CONFIG_HOME", "/nonexistent"}, {"VIMBO_INCLUDE", ""}}; }

class BytrTest : public ::testing::Test {
protected:
    // No shell is involved, so an argument with a space or a dollar sign, such as "my prog.bin" or
    // "-MTprog$.bin", reaches bytr as written. The working directory is the test's own folder,
    // which lets the expected messages use bare file names.
    Outcome Bytr(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kBytr};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, Quiet(), dir.Path());
    }
    // Runs a shell line in the folder with $BYTR and $DOS set, for redirections.
    Outcome Shell(const std::string& line, Environment env = Quiet()) {
        // env is a copy, so these additions don't reach the caller's Environment. Test lines start
        // the last program with exec where they can, so the status that comes back is the
        // program's own.
        env.push_back({"BYTR", kBytr});
        env.push_back({"DOS", kVimboDos});
        return RunProcess({"/bin/sh", "-c", line}, env, dir.Path());
    }
    // A task two includes deep: main.asm includes a.h at its line 3, a.h includes b.h at its line 3.
    void WriteIncludes(const std::string& deepest) {
        // Both includes stand inside task 1, so their statements are assembled into that task
        // between plays 2 and calls 1. Moving a line here shifts the line numbers that the listing
        // and diagnostics tests expect.
        dir.Write("main.asm", "task 1\n  plays 2\n#include \"a.h\"\n  calls 1\nendt\nping\n");
        dir.Write("a.h", "; first include\n  plays 3\n#include \"b.h\"\n");
        dir.Write("b.h", deepest);
    }

    TempDir dir;
};

// VIMBO_INCLUDE may come from the settings file, so one that is not read is named.
TEST_F(BytrTest, ASettingsFileThatIsNoFileIsNamedAndIgnored) {
    dir.Write("p.asm", "ping\n");
    TempDir config;
    ASSERT_EQ(mkdir(config.File("vimbo").c_str(), 0755), 0);
    // /dev/zero can be opened and never ends, so a program that simply read its settings file
    // would not come back. The run has to notice the file type first, then still assemble and exit
    // with 0.
    ASSERT_EQ(symlink("/dev/zero", config.File("vimbo/vimbo.conf").c_str()), 0);
    const Outcome r = RunProcess({kBytr, "p.asm"}, {{"XDG_CONFIG_HOME", config.Path()}}, dir.Path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-> p.asm\n<-\ncommand -1 size 1 calls 0x00: 10\n");
    EXPECT_EQ(r.err, "bytr: " + config.File("vimbo/vimbo.conf") + " is not a regular file; its settings are ignored\n");
}

TEST_F(BytrTest, UsageErrorsExitWithTwoAndPointAtHelp) {
    dir.Write("p.asm", "ping\n");
    const struct {
        std::vector<std::string> args;
        std::string first;  // the first line of standard error
    } cases[] = {
        {{}, "no source file given"},
        {{"p.asm", "q.asm"}, "more than one source file given"},
        {{"--frobnicate", "p.asm"}, "unrecognized option '--frobnicate'"},
        {{"-x", "p.asm"}, "invalid option -- 'x'"},
        {{"--diagnostics=clang", "p.asm"}, "unknown diagnostics style 'clang' (gnu or plain)"},
        {{"p.asm", "--diagnostics"}, "option '--diagnostics' requires an argument"},
        {{"-M"}, "no source file given"},
        {{"p.asm", "-MD", "-MF"}, "option '-MF' requires an argument"},
        {{"p.asm", "-M", "-MT"}, "option '-MT' requires an argument"},
        {{"-MX", "p.asm"}, "unrecognized option '-MX'"},
        {{"-MT", "x", "p.asm"}, "-MT needs -M, -MM, -MD or -MMD"},
        {{"-MF", "x.d", "p.asm"}, "-MF needs -M, -MM, -MD or -MMD"},
        {{"-MP", "p.asm"}, "-MP needs -M, -MM, -MD or -MMD"},
        {{"-M", "-"}, "-MT TARGET is needed: standard input has no name to make a target of"},
        {{"-MD", "-MT", "p", "-"}, "-MD needs -MF FILE or -o FILE: standard input has no name to make one of"},
        {{"-l", "-M", "p.asm"}, "--listing has no blocks to show with -M or -MM"},
        {{"-D", "1X", "p.asm"}, "-D 1X: '1X' is no name (letters, digits and _, not a digit first)"},
        {{"-D=2", "p.asm"}, "-D =2: '' is no name (letters, digits and _, not a digit first)"},
        {{"-DX=a\nb", "p.asm"}, "-D X=a\nb: a definition is one line"},
        {{"-DX=" + std::string(91, '1'), "p.asm"},
         "-D X=" + std::string(91, '1') + ": too long; a #define line may have at most 99 characters after the #"},
        {{"-d", "p.txt", "p.asm"}, "--disassemble takes no source file and no assembling option"},
        {{"-d", "p.txt", "--listing"}, "--disassemble takes no source file and no assembling option"},
    };
    for (const auto& c : cases) {
        const Outcome r = Bytr(c.args);
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kBytr + ": " + c.first + "\nTry '" + kBytr + " --help' for more information.\n");
    }
}

TEST_F(BytrTest, HelpAndVersion) {
    Outcome r = Bytr({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: " + kBytr + " [OPTION]... FILE\n", 0), 0u) << r.out;
    for (const char* option : {"--listing", "--disassemble", "--diagnostics=gnu", "-o FILE", "-I DIR", "-D NAME",
                               "-M ", "-MM ", "-MD ", "-MMD ", "-MF FILE", "-MP ", "-MT TARGET", "-MQ TARGET",
                               "--version"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(Bytr({"-h"}).out, r.out);
    r = Bytr({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "bytr (Vimbo SDK) 1.0\nLookup table \"vimbo\", build 56\n");
}

TEST_F(BytrTest, StandardInputIsNamedDash) {
    dir.Write("p.asm", "task 0\n  plays 1\nendt\n");
    // The shell does the redirection, so bytr sees only the dash and has no file name to report;
    // the message shows <stdin> in its place.
    const Outcome r = Shell("exec \"$BYTR\" - < p.asm");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-> <stdin>\nSuccess: Task  0 assembled in 2 bytes\n<-\ntask 0 size 2 calls 0x00: 51 01\n");
}

TEST_F(BytrTest, ListingShowsEachStatementWithItsBytesAndLine) {
    WriteIncludes("\n  out 1, 7\n");
    const Outcome r = Bytr({"--listing", "main.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Four statements of two bytes give the offsets 0, 2, 4 and 6 and the size 8. The calls mask
    // has one bit per subroutine: calls 1 sets 1 << 1, which is 0x02. A plus sign marks the lines
    // that came from an include.
    EXPECT_EQ(r.out,
              "-> main.asm\n"
              "   -> a.h\n"
              "      -> b.h\n"
              "      <-\n"
              "   <-\n"
              "Success: Task  1 assembled in 8 bytes\n"
              "<-\n"
              "task 1 size 8 calls 0x02:\n"
              "  0000  51 02                     main.asm:2  plays 2\n"
              "  0002  51 03                   + a.h:2       plays 3\n"
              "  0004  21 47                   + b.h:2       out 1, 7\n"
              "  0006  17 01                     main.asm:4  calls 1\n"
              "command -1 size 1 calls 0x00:\n"
              "  0000  10                        main.asm:6  ping\n");
}

TEST_F(BytrTest, GnuDiagnosticsFollowTheIncludeChain) {
    WriteIncludes("\n  out 1, 7\n  nosuch 4\n");
    const Outcome r = Bytr({"--diagnostics=gnu", "main.asm"});
    // The bad opcode makes the run fail, yet the GNU style may only add to standard error; the
    // next check runs bytr again in the plain style to compare.
    EXPECT_EQ(r.status, 1);
    // Standard output is the plain report, unchanged.
    EXPECT_EQ(r.out, Bytr({"main.asm"}).out);
    EXPECT_EQ(r.err,
              "In file included from a.h:3:\n"
              "In file included from main.asm:3:\n"
              "b.h:3: error: Unknown opcode - 'nosuch'\n"
              "Error: \"main.asm\" did not assemble cleanly\n");
}

TEST_F(BytrTest, GnuDiagnosticsOfEachKindOfMessage) {
    dir.Write("p.asm",
              "#define X 1\n"
              "#define X 2\n"
              "task 0\n"
              "  plays 1 2\n"
              "endt\n"
              "#ifdef X\n");
    const Outcome r = Bytr({"--diagnostics=gnu", "p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "p.asm:2: warning: Symbol \"X\" redefined - before \"1\", now \"2\"\n"
              "p.asm:4: error: Syntax error\n"
              "p.asm: error: Unfinished conditional at EOF (1 pending)\n"
              "Error: \"p.asm\" did not assemble cleanly\n");
}

// A missing endt is found past the last line; an editor is sent to the last line instead.
// Standard output keeps the assembler's own line.
TEST_F(BytrTest, GnuMessagesPastTheEndStandOnTheLastLine) {
    const struct {
        std::string source;
        std::string plain;
        std::string gnu;
    } cases[] = {
        {"task 0\n  plays 1\n", "Error - line 3   : Syntax error\n", "p.asm:2: error: Syntax error\n"},
        {"task 0\n  plays 1\n\n\n", "Error - line 5   : Syntax error\n", "p.asm:4: error: Syntax error\n"},
        {"task 0\n  plays 1", "Error - line 2   : Syntax error\n", "p.asm:2: error: Syntax error\n"},
        {"#include \"i.h\"\n", "Error - line 2   : Syntax error\n", "p.asm:1: error: Syntax error\n"},
    };
    dir.Write("i.h", "task 0\n  plays 1\n");
    for (const auto& c : cases) {
        dir.Write("p.asm", c.source);
        const Outcome r = Bytr({"--diagnostics=gnu", "p.asm"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.plain), std::string::npos) << c.source << r.out;
        EXPECT_EQ(r.err, c.gnu + "Error: \"p.asm\" did not assemble cleanly\n") << c.source;
    }
}

// The two rules that newcomers trip over get a note that names them.
TEST_F(BytrTest, GnuNotesNameTheSignedNumberAndTokenLengthRules) {
    const std::string sign =
        ": note: a sign written directly before digits makes a signed number, which stands only after task "
        "and sub: write a negative number as - 2 and a sum as x + 1\n";
    const std::string token =
        ": note: a name, a number, a comment or a directive line is read as one token, and a token may have "
        "at most 99 characters\n";
    const struct {
        std::string source;
        std::string gnu;
    } cases[] = {
        {"task 0\n  setv 0, 2, -2\nendt\n", "p.asm:2: error: Syntax error\np.asm:2" + sign},
        {"task 0\n  setv 0, 2, 0-2\nendt\n", "p.asm:2: error: Syntax error\np.asm:2" + sign},
        {"task 0\n  setv 0, 2, (-2)\nendt\n", "p.asm:2: error: Syntax error\np.asm:2" + sign},
        {"task 0\n  setv 0, 2, x+1 ; - 2\nendt\n", "p.asm:2: error: Syntax error\np.asm:2" + sign},
        // No sign before digits, or only in a comment: no note.
        {"task 0\n  plays 1 2 ; -2\nendt\n", "p.asm:2: error: Syntax error\n"},
        {"ping\n; " + std::string(98, '-') + "\n", "p.asm:2: error: Token buffer overflow\np.asm:2" + token},
    };
    for (const auto& c : cases) {
        dir.Write("p.asm", c.source);
        const Outcome r = Bytr({"--diagnostics=gnu", "p.asm"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.find("note:"), std::string::npos);
        EXPECT_EQ(r.err, c.gnu + "Error: \"p.asm\" did not assemble cleanly\n") << c.source;
    }
}

// The parser counts the lines of the source itself, so its syntax error inside an include
// stands on the line of the #include, with no chain.
TEST_F(BytrTest, GnuSyntaxErrorInAnIncludeNamesTheSourceLine) {
    WriteIncludes("\n  plays 3 3\n");
    const Outcome r = Bytr({"--diagnostics=gnu", "main.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "main.asm:3: error: Syntax error\n"
              "Error: \"main.asm\" did not assemble cleanly\n");
}

// What each dependency option writes where, for main.asm with a.h and b.h.
TEST_F(BytrTest, DependencyOptionsAsCompilersSpellThem) {
    WriteIncludes("  out 1, 7\n");
    ASSERT_EQ(Shell("mkdir out").status, 0);
    const std::string messages = "-> main.asm\n   -> a.h\n      -> b.h\n      <-\n   <-\nSuccess: Task  1 assembled in 8 bytes\n<-\n";
    const std::string blocks = "task 1 size 8 calls 0x02: 51 02 51 03 21 47 17 01\ncommand -1 size 1 calls 0x00: 10\n";
    const std::string rule = "main.asm a.h b.h\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        std::string file;  // where the rule goes, "" for standard output
        std::string text;  // what that file holds
    } cases[] = {
        // Beside a normal run: OUTPUT with the extension .d, else the source's name.
        {{"-MD", "main.asm"}, messages + blocks, "", "main.d", "main.bytr: " + rule},
        {{"-MMD", "-MP", "main.asm"}, messages + blocks, "", "main.d", "main.bytr: " + rule + "a.h:\nb.h:\n"},
        {{"-MD", "-o", "out/prog.bin", "main.asm"}, messages, "", "out/prog.d", "out/prog.bin: " + rule},
        {{"-MD", "-MF", "x.d", "main.asm"}, messages + blocks, "", "x.d", "main.bytr: " + rule},
        {{"main.asm", "-MFx.d", "-MD", "-MT", "a", "-MTb", "-MQ", "c $d", "-MT", "e f"},
         messages + blocks, "", "x.d", "a b c\\ $$d e f: " + rule},
        // In place of the blocks: standard output holds the rule only.
        {{"-M", "main.asm"}, "main.bytr: " + rule, messages, "", ""},
        {{"-MM", "-MP", "main.asm"}, "main.bytr: " + rule + "a.h:\nb.h:\n", messages, "", ""},
        {{"-M", "-MF", "x.d", "main.asm"}, "", messages, "x.d", "main.bytr: " + rule},
        {{"-M", "-o", "x.d", "-MT", "p", "main.asm"}, "", messages, "x.d", "p: " + rule},
    };
    for (const auto& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        Shell("rm -f main.d x.d out/*");
        const Outcome r = Bytr(c.args);
        EXPECT_EQ(r.status, 0) << line << r.err;
        EXPECT_EQ(r.out, c.out) << line;
        EXPECT_EQ(r.err, c.err) << line;
        if (!c.file.empty()) {
            EXPECT_EQ(ReadFile(dir.File(c.file)), c.text) << line;
        }
        if (std::find(c.args.begin(), c.args.end(), "out/prog.bin") != c.args.end()) {
            EXPECT_EQ(ReadFile(dir.File("out/prog.bin")), blocks) << line;
        }
        // None of the option letters became a file name.
        for (const char* name : {"D", "MD", "P", "F", "-"}) {
            EXPECT_FALSE(Exists(dir.File(name))) << line << name;
        }
    }

    // "-" is standard input, which has no name: the target is given.
    Outcome r = Shell("exec \"$BYTR\" -M -MT prog - < main.asm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "prog: a.h b.h\n");
    EXPECT_FALSE(Exists(dir.File("-")));
    r = Shell("exec \"$BYTR\" -MD -o p.bin - < main.asm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("p.d")), "p.bin: a.h b.h\n");
}

// Make words: -MQ and the names bytr makes are quoted, -MT is taken as it stands.
TEST_F(BytrTest, DependencyNamesAreQuotedForMake) {
    ASSERT_EQ(Shell("mkdir 'my lib'").status, 0);
    dir.Write("my lib/in#c.h", "  plays 5\n");
    dir.Write("uses.asm", "task 0\n#include \"my lib/in#c.h\"\nendt\n");
    Outcome r = Bytr({"-M", "-MP", "-MQ", "a\\ b$", "uses.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\\\\\\ b$$: uses.asm my\\ lib/in\\#c.h\nmy\\ lib/in\\#c.h:\n");

    // An include found through VIMBO_INCLUDE is named by the path make can find.
    ASSERT_EQ(Shell("mkdir lib").status, 0);
    dir.Write("lib/vimbo.h", "  plays 5\n");
    dir.Write("lib.asm", "task 0\n#include \"vimbo.h\"\nendt\n");
    Environment env = Quiet();
    env.back().second = dir.File("lib");
    env.push_back({"BYTR", kBytr});
    r = RunProcess({"/bin/sh", "-c", "exec \"$BYTR\" -M lib.asm"}, env, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lib.bytr: lib.asm " + dir.File("lib/vimbo.h") + "\n");
}

// Only the last part of the source's name has its extension replaced, and a name that
// starts with a dot has none; a file included twice is named once.
TEST_F(BytrTest, DependencyFileDefaultTargetsAndRepeatedIncludes) {
    ASSERT_EQ(Shell("mkdir src.v2").status, 0);
    const struct {
        const char* source;
        const char* target;
    } cases[] = {
        {"src.v2/main", "src.v2/main.bytr"},
        {"a.b.asm", "a.b.bytr"},
        {".hidden", ".hidden.bytr"},
        {"src.v2/.hidden", "src.v2/.hidden.bytr"},
    };
    for (const auto& c : cases) {
        dir.Write(c.source, "ping\n");
        const Outcome r = Bytr({"-M", c.source});
        EXPECT_EQ(r.status, 0) << c.source << r.err;
        EXPECT_EQ(r.out, std::string(c.target) + ": " + c.source + "\n");
    }

    dir.Write("inc.h", "  plays 1\n");
    dir.Write("twice.asm", "task 0\n#include \"inc.h\"\n#include \"inc.h\"\nendt\n");
    const Outcome r = Bytr({"-M", "-MP", "twice.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "twice.bytr: twice.asm inc.h\ninc.h:\n");
}

// -MM and -MMD leave out what the kit's data folder gave, as compilers leave out system headers.
TEST_F(BytrTest, UserDependenciesLeaveOutTheKitsDataFolder) {
    ASSERT_EQ(Shell("mkdir -p kit/bin kit/share/vimbo && cp \"$BYTR\" kit/bin/bytr").status, 0);
    dir.Write("kit/share/vimbo/kit.h", "  plays 1\n");
    dir.Write("own.h", "  plays 2\n");
    dir.Write("p.asm", "task 0\n#include \"kit.h\"\n#include \"own.h\"\nendt\n");
    Outcome r = Shell("exec kit/bin/bytr -M p.asm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "p.bytr: p.asm " + dir.File("kit/share/vimbo/kit.h") + " own.h\n");
    r = Shell("exec kit/bin/bytr -MM p.asm");
    EXPECT_EQ(r.out, "p.bytr: p.asm own.h\n");
    r = Shell("exec kit/bin/bytr -MMD -MP -MF p.d p.asm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("p.d")), "p.bytr: p.asm own.h\nown.h:\n");
}

// A failed assembly writes no rule and no output, and leaves an earlier output as it was.
TEST_F(BytrTest, NothingIsWrittenAfterAFailedAssembly) {
    dir.Write("p.asm", "ping\n");
    Outcome r = Bytr({"-MD", "-MP", "-o", "p.bin", "p.asm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-> p.asm\n<-\n");
    EXPECT_EQ(ReadFile(dir.File("p.bin")), "command -1 size 1 calls 0x00: 10\n");
    EXPECT_EQ(ReadFile(dir.File("p.d")), "p.bin: p.asm\n");

    dir.Write("p.asm", "nosuch\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-MD", "-o", "p.bin", "p.asm"}, {"-M", "-MF", "q.d", "p.asm"}, {"-o", "q.bin", "p.asm"}}) {
        r = Bytr(args);
        EXPECT_EQ(r.status, 1);
        const std::string last = "Error: \"p.asm\" did not assemble cleanly\n";
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last);
    }
    EXPECT_EQ(ReadFile(dir.File("p.bin")), "command -1 size 1 calls 0x00: 10\n");
    EXPECT_EQ(ReadFile(dir.File("p.d")), "p.bin: p.asm\n");
    EXPECT_FALSE(Exists(dir.File("q.d")));
    EXPECT_FALSE(Exists(dir.File("q.bin")));
    // No temporary file is left behind.
    EXPECT_EQ(Shell("ls -A").out, "p.asm\np.bin\np.d\n");
}

TEST_F(BytrTest, OutputFileIsReplacedWhole) {
    dir.Write("p.asm", "task 0\n  plays 1\nendt\n");
    dir.Write("p.bin", std::string(1000, 'x'));
    ASSERT_EQ(Shell("chmod 600 p.bin").status, 0);
    Outcome r = Shell("umask 027 && exec \"$BYTR\" -l -o p.bin p.asm");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-> p.asm\nSuccess: Task  0 assembled in 2 bytes\n<-\n");
    EXPECT_EQ(ReadFile(dir.File("p.bin")), "task 0 size 2 calls 0x00:\n  0000  51 01                     p.asm:2  plays 1\n");
    EXPECT_EQ(Shell("stat -c %a p.bin").out, "640\n");  // as a new file gets it

    // A link is written through, and a device is written into, not replaced.
    ASSERT_EQ(Shell("mkdir out && touch out/real.bin && ln -s out/real.bin link.bin").status, 0);
    r = Bytr({"-o", "link.bin", "-MD", "-MF", "/dev/null", "p.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("out/real.bin")), "task 0 size 2 calls 0x00: 51 01\n");
    EXPECT_EQ(Shell("test -L link.bin && test -c /dev/null && ls -A out").out, "real.bin\n");

    // The source itself is never written over.
    r = Bytr({"-o", "./p.asm", "p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: The output file \"./p.asm\" is the source\n");
    r = Bytr({"-M", "-MF", "p.asm", "p.asm"});
    EXPECT_EQ(r.err, "Error: The output file \"p.asm\" is the source\n");
    EXPECT_EQ(ReadFile(dir.File("p.asm")), "task 0\n  plays 1\nendt\n");

    // Nor is a file the assembly read, by whatever name: it would lose the user's include.
    dir.Write("main.asm", "#include \"inc.h\"\ntask 0\n  plays 1\nendt\n");
    dir.Write("inc.h", "; shared\n");
    ASSERT_EQ(Shell("ln inc.h hard.h").status, 0);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-o", "inc.h", "main.asm"}, {"-o", "hard.h", "main.asm"}, {"-MD", "-MF", "./inc.h", "main.asm"},
             {"-M", "-MF", "inc.h", "main.asm"}}) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        r = Bytr(args);
        EXPECT_EQ(r.status, 1);
        // With -M the assembler's messages go to standard error before it.
        const std::string error = "Error: The output file \"" + args[args.size() - 2] + "\" is read by the assembly\n";
        EXPECT_TRUE(r.err.ends_with(error)) << r.err;
        EXPECT_EQ(ReadFile(dir.File("inc.h")), "; shared\n");
    }

    // Where the file cannot be made, the run says so and fails.
    r = Bytr({"-o", "no/such/p.bin", "p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: Could not write \"no/such/p.bin\" (No such file or directory)\n", 0), 0u) << r.err;
    r = Bytr({"-MD", "-MF", "no/p.d", "p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not write \"no/p.d\" (No such file or directory)\n");
}

// -I folders come after the current folder and before VIMBO_INCLUDE; the source's own folder
// after every other.
TEST_F(BytrTest, IncludeFoldersAndTheSourcesFolder) {
    ASSERT_EQ(Shell("mkdir src inc env").status, 0);
    dir.Write("src/p.asm", "task 0\n#include \"a.h\"\n#include \"b.h\"\n#include \"c.h\"\nendt\n");
    dir.Write("src/a.h", "  plays 1\n");
    dir.Write("src/b.h", "  plays 9\n");
    dir.Write("inc/b.h", "  plays 2\n");
    dir.Write("env/b.h", "  plays 8\n");
    dir.Write("env/c.h", "  plays 3\n");
    dir.Write("src/c.h", "  plays 7\n");
    Environment env = Quiet();
    env.back().second = "env";
    env.push_back({"BYTR", kBytr});
    const Outcome r = RunProcess({kBytr, "-I", "missing", "-Iinc", "-M", "-MP", "src/p.asm"}, env, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "src/p.bytr: src/p.asm src/a.h inc/b.h env/c.h\nsrc/a.h:\ninc/b.h:\nenv/c.h:\n");
    const Outcome blocks = RunProcess({kBytr, "-Iinc", "src/p.asm"}, env, dir.Path());
    EXPECT_EQ(blocks.out.substr(blocks.out.rfind("task")), "task 0 size 6 calls 0x00: 51 01 51 02 51 03\n");

    // VimboDOS finds the source's neighbour as well.
    dir.Write("src/q.asm", "#include \"a.h\"\n");
    env.push_back({"VIMBO_PORT", "/nonexistent"});
    const Outcome dos = RunProcess({kVimboDos, "src/q.asm"}, env, dir.Path());
    EXPECT_NE(dos.out.find("   -> a.h\n"), std::string::npos) << dos.out;
    EXPECT_EQ(dos.out.find("Cannot open"), std::string::npos) << dos.out;
}

// -D NAME[=VALUE] is a #define before the first line; the lines of the source keep their numbers.
TEST_F(BytrTest, DefinesFromTheCommandLine) {
    dir.Write("p.asm",
              "#ifdef FAST\n"
              "task 0\n"
              "  plays SOUND\n"
              "  nosuch\n"
              "endt\n"
              "#endif\n");
    Outcome r = Bytr({"-DFAST", "-D", "SOUND=2 ; the rest is a comment", "--diagnostics=gnu", "p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-> p.asm\nError - line 4   : Unknown opcode - 'nosuch'\n<-\n");
    EXPECT_EQ(r.err, "p.asm:4: error: Unknown opcode - 'nosuch'\nError: \"p.asm\" did not assemble cleanly\n");
    dir.Write("p.asm", "task 0\n  plays SOUND\nendt\n");
    r = Bytr({"-l", "-DSOUND=3", "-D", "SOUND=FAST", "-DFAST", "p.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "-> p.asm\nSuccess: Task  0 assembled in 2 bytes\n<-\n"
              "task 0 size 2 calls 0x00:\n  0000  51 01                     p.asm:2  plays SOUND\n");
    // The source's own #define of a name given on the command line is a redefinition.
    dir.Write("p.asm", "#define FAST 3\n");
    r = Bytr({"-DFAST", "p.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-> p.asm\nWarning - line 1   : Symbol \"FAST\" redefined - before \"1\", now \"3\"\n<-\n");
}

TEST_F(BytrTest, DisassemblesItsOwnOutputBackIntoSourceThatAssemblesAlike) {
    dir.Write("p.asm",
              "vimbo 1\n"
              "task 0\n"
              "top: setv 0, 2, - 300\n"
              "  decvjn 0, done\n"
              "  jmp top\n"
              "done:\n"
              "endt\n");
    // The second program runs only if the first succeeds, and its status is the one checked.
    const Outcome first = Shell("\"$BYTR\" p.asm > p.txt && exec \"$BYTR\" -d p.txt");
    EXPECT_EQ(first.status, 0) << first.err;
    // Labels are named after byte offsets: setv takes 5 bytes, decvjn 3 and jmp 2, so top becomes
    // L0 and done, at 5 + 3 + 2, becomes L10.
    EXPECT_EQ(first.out,
              "vimbo 1\n"
              "\n"
              "task 0\n"
              "L0:\n"
              "    setv 0, 2, - 300\n"
              "    decvjn 0, L10\n"
              "    jmp L0\n"
              "L10:\n"
              "endt\n");
    dir.Write("q.asm", first.out);
    // The messages above name different files, so only the last two lines are compared: the block
    // of the vimbo command and that of the task.
    EXPECT_EQ(Shell("exec \"$BYTR\" q.asm | tail -2").out, Shell("exec \"$BYTR\" p.asm | tail -2").out);

    dir.Write("bad.txt", "task 0 size 1: 10\n");
    const Outcome bad = Shell("exec \"$BYTR\" -d - < bad.txt");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: <stdin>:1: task 0: offset 0: 'ping' (0x10) cannot stand in a task\n");
    EXPECT_EQ(Bytr({"-d", "none.txt"}).err, "Error: Could not open \"none.txt\" for reading\n");
    // A line such as "on 1" is passed over, which leaves no block at all, and that counts as a
    // failure.
    dir.Write("empty.txt", "on 1\n");
    EXPECT_EQ(Bytr({"-d", "empty.txt"}).status, 1);
}

// Each program exits 0 on this run when its output can be written.
TEST_F(BytrTest, OutputThatCannotBeWrittenFailsTheRun) {
    dir.Write("p.asm", "ping\n");
    Environment sim = Quiet();
    // VimboDOS goes on to download after a clean assembly, so it needs a port that lets the run
    // finish without a brick.
    sim.push_back({"VIMBO_PORT", "sim"});
    const struct {
        std::string run;
        std::string reason;
    } cases[] = {
        {"\"$BYTR\" p.asm", "No space left on device"},
        {"\"$BYTR\" -l p.asm", "No space left on device"},
        {"\"$BYTR\" --version", "No space left on device"},
        {"\"$DOS\" p.asm", "No space left on device"},
    };
    for (const auto& c : cases) {
        // The control run: it shows that the failures below come from the output and not from the
        // program or the source.
        EXPECT_EQ(Shell("exec " + c.run + " > /dev/null", sim).status, 0) << c.run;
        // Writing to /dev/full fails with "No space left on device", while >&- below starts the
        // program with descriptor 1 closed, which gives "Bad file descriptor".
        Outcome r = Shell("exec " + c.run + " > /dev/full", sim);
        EXPECT_EQ(r.status, 1) << c.run;
        EXPECT_EQ(r.err, "Error: Could not write to standard output (" + c.reason + ")\n") << c.run;
        r = Shell("exec " + c.run + " >&-", sim);
        EXPECT_EQ(r.status, 1) << c.run;
        EXPECT_EQ(r.err, "Error: Could not write to standard output (Bad file descriptor)\n") << c.run;
    }
}

}  // namespace
}  // namespace console_test
