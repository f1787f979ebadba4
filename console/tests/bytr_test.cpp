// bytr as a process: its options and their usage errors, the listing, the GNU-style
// diagnostics, the dependency file, the disassembler, and standard output that fails.
#include <gtest/gtest.h>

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
        // Given without the program name in front and without the help hint behind; the loop adds
        // both.
        std::string first;  // the first line of standard error
    } cases[] = {
        {{}, "no source file given"},
        {{"p.asm", "q.asm"}, "more than one source file given"},
        {{"--frobnicate", "p.asm"}, "unrecognized option '--frobnicate'"},
        {{"-x", "p.asm"}, "invalid option -- 'x'"},
        {{"--diagnostics=clang", "p.asm"}, "unknown diagnostics style 'clang' (gnu or plain)"},
        {{"p.asm", "--diagnostics"}, "option '--diagnostics' requires an argument"},
        {{"-M"}, "option requires an argument -- 'M'"},
        {{"p.asm", "-M", "p.d", "-MT"}, "option '-MT' requires an argument"},
        {{"-MT", "x", "p.asm"}, "-MT needs -M FILE"},
        {{"-M", "p.d", "-"}, "-MT TARGET is needed: standard input has no name to make a target of"},
        {{"-d", "p.txt", "p.asm"}, "--disassemble takes no source file and no assembling option"},
        {{"-d", "p.txt", "--listing"}, "--disassemble takes no source file and no assembling option"},
    };
    for (const auto& c : cases) {
        const Outcome r = Bytr(c.args);
        // Status 2 is kept for a wrong command line. A source that fails to assemble or a file
        // that cannot be opened gives 1, so scripts can tell them apart.
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.out, "");
        // The whole of standard error is compared, so a second complaint about the same command
        // line would fail the case.
        EXPECT_EQ(r.err, kBytr + ": " + c.first + "\nTry '" + kBytr + " --help' for more information.\n");
    }
}

TEST_F(BytrTest, HelpAndVersion) {
    Outcome r = Bytr({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can only match at the very start, so the result is 0 when the help
    // begins with this line and npos otherwise.
    EXPECT_EQ(r.out.rfind("Usage: " + kBytr + " [OPTION]... FILE\n", 0), 0u) << r.out;
    for (const char* option : {"--listing", "--disassemble", "--diagnostics=gnu", "--deps", "-MT", "--version"}) {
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

TEST_F(BytrTest, DependencyFileNamesTheSourceAndEveryInclude) {
    WriteIncludes("  out 1, 7\n");
    Outcome r = Bytr({"-M", "main.d", "main.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The empty rule for each include lets make carry on after a header is deleted; without it
    // make would stop because it knows no way to build the missing file.
    EXPECT_EQ(ReadFile(dir.File("main.d")), "main.bytr: main.asm a.h b.h\na.h:\nb.h:\n");
    r = Bytr({"--deps=out/../main.d", "-MT", "my prog.bin", "main.asm"});
    EXPECT_EQ(r.status, 1);  // no folder out: the file cannot be written
    // The source itself assembles cleanly here, so the exit status of 1 comes from the dependency
    // file alone.
    EXPECT_EQ(r.err, "Error: Could not write the dependency file \"out/../main.d\"\n");
    // Here -MT has its value attached and --deps takes its value as a separate argument, the
    // reverse of the forms used above.
    r = Bytr({"-MTprog$.bin", "--deps", "main.d", "main.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A single dollar sign would start a variable in a makefile, so the target prog$.bin is
    // written with two.
    EXPECT_EQ(ReadFile(dir.File("main.d")), "prog$$.bin: main.asm a.h b.h\na.h:\nb.h:\n");

    // An include found through VIMBO_INCLUDE is named by the path make can find.
    ASSERT_EQ(Shell("mkdir lib").status, 0);
    dir.Write("lib/vimbo.h", "  plays 5\n");
    dir.Write("uses.asm", "task 0\n#include \"vimbo.h\"\nendt\n");
    Environment env = Quiet();
    // This must come before BYTR is appended, because back() would then be the BYTR pair.
    env.back().second = dir.File("lib");
    env.push_back({"BYTR", kBytr});
    r = RunProcess({"/bin/sh", "-c", "exec \"$BYTR\" -M uses.d -MT 'a b' - < uses.asm"}, env, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The source came from standard input, so the include is the only prerequisite. The space in
    // the target is escaped with a backslash, or make would read two targets.
    EXPECT_EQ(ReadFile(dir.File("uses.d")), "a\\ b: " + dir.File("lib/vimbo.h") + "\n" + dir.File("lib/vimbo.h") + ":\n");
}

// Only the last part of the source's name has its extension replaced, and a name that
// starts with a dot has none; a file included twice is named once.
TEST_F(BytrTest, DependencyFileDefaultTargetsAndRepeatedIncludes) {
    ASSERT_EQ(Shell("mkdir src.v2").status, 0);
    // In src.v2/main the only dot belongs to the folder; cutting at it would give src.bytr. In
    // a.b.asm only .asm goes.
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
        const Outcome r = Bytr({"-M", "p.d", c.source});
        EXPECT_EQ(r.status, 0) << c.source << r.err;
        // p.d is reused from case to case, so the exact comparison also shows that the previous
        // content was replaced.
        EXPECT_EQ(ReadFile(dir.File("p.d")), std::string(c.target) + ": " + c.source + "\n");
    }

    dir.Write("inc.h", "  plays 1\n");
    dir.Write("twice.asm", "task 0\n#include \"inc.h\"\n#include \"inc.h\"\nendt\n");
    const Outcome r = Bytr({"-M", "t.d", "twice.asm"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.File("t.d")), "twice.bytr: twice.asm inc.h\ninc.h:\n");
}

TEST_F(BytrTest, NoDependencyFileAfterAFailedAssembly) {
    dir.Write("p.asm", "nosuch\n");
    const Outcome r = Bytr({"-M", "p.d", "p.asm"});
    EXPECT_EQ(r.status, 1);
    // A file left behind here would let make take the failed build's dependencies as current.
    EXPECT_FALSE(Exists(dir.File("p.d")));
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
