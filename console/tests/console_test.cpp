// VimboDOS and bytr as processes: command line, file errors, the message report, exit
// statuses and the block listing of bytr. None of these runs reaches a brick.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace console_test {
namespace {

const std::string kVimboDos = VIMBODOS_PATH;
const std::string kBytr = BYTR_PATH;

const std::string kBanner =
    "Orvia Cognava Vimbo SDK 1.0 - Build 26\n"
    "Assembles a Vimbo brick program and downloads it through the IR tower\n"
    "\n";

// No configuration file of whoever runs the tests, and no brick: a run that wrongly got as
// far as the link would fail with a different text.
Environment NoBrick() {
    return {{"XDG_CONFIG_HOME", "/nonexistent"}, {"VIMBO_PORT", "/nonexistent/tty"}};
}

class ConsoleTest : public ::testing::Test {
protected:
    Outcome Dos(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kVimboDos};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, NoBrick(), dir.Path());
    }
    Outcome Bytr(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kBytr};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, NoBrick(), dir.Path());
    }

    TempDir dir;
};

TEST_F(ConsoleTest, WrongNumberOfArgumentsGivesUsageAndTouchesNothing) {
    dir.Write("a.asm", "ping\n");
    for (const auto& args : {std::vector<std::string>{},
                             std::vector<std::string>{"a.asm", "out.lst", "third"}}) {
        const Outcome r = Dos(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "Usage: " + kVimboDos + " assemblyfile [resultfile]\n");
        EXPECT_FALSE(Exists(dir.File("out.lst")));
    }
}

TEST_F(ConsoleTest, UnreadableSourceLeavesTheResultFileUncreated) {
    const Outcome r = Dos({"missing.asm", "out.lst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Error: Could not open \"missing.asm\" for reading\n");
    EXPECT_FALSE(Exists(dir.File("out.lst")));
}

TEST_F(ConsoleTest, UnwritableResultFileStopsBeforeAssembly) {
    dir.Write("a.asm", "ping\n");
    const Outcome r = Dos({"a.asm", "no/such/folder/out.lst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Error: Could not open \"no/such/folder/out.lst\" for writing\n");
}

// The result file given as the source itself (by its own name, by a symbolic link or a hard
// link) would lose the program, so the run stops before it is opened.
TEST_F(ConsoleTest, ResultFileThatIsTheSourceIsRefusedBeforeAnythingIsTruncated) {
    const std::string program = "ping\nplays 1\n";
    dir.Write("x.asm", program);
    ASSERT_EQ(symlink("x.asm", dir.File("soft.lst").c_str()), 0);
    ASSERT_EQ(link(dir.File("x.asm").c_str(), dir.File("hard.lst").c_str()), 0);
    for (const char* result : {"x.asm", "./x.asm", "soft.lst", "hard.lst"}) {
        SCOPED_TRACE(result);
        const Outcome r = Dos({"x.asm", result});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "Error: The result file is the assembly file\n");
        EXPECT_EQ(ReadFile(dir.File("x.asm")), program);
    }
}

// A result file that the source includes, by any name and wherever the include was found, is
// refused after the assembly that read it and before it is emptied or the brick is asked.
TEST_F(ConsoleTest, ResultFileThatTheAssemblyReadsIsRefusedAndKeptWhole) {
    const std::string include = "ping\n#include \"inner.h\"\n";
    const std::string inner = "plays 2\n";
    dir.Write("main.asm", "#include \"inc.asm\"\ntask 0\n  plays 1\nendt\n");
    dir.Write("inc.asm", include);
    dir.Write("inner.h", inner);
    ASSERT_EQ(symlink("inc.asm", dir.File("soft.lst").c_str()), 0);
    ASSERT_EQ(link(dir.File("inner.h").c_str(), dir.File("hard.lst").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("lib").c_str(), 0755), 0);
    dir.Write("lib/far.h", "plays 3\n");
    dir.Write("far.asm", "#include \"far.h\"\n");
    struct Case {
        std::vector<std::string> args;
        std::string file;  // the file that must be left as it was
        std::string text;
    };
    const Case cases[] = {
        {{"main.asm", "inc.asm"}, "inc.asm", include},
        {{"main.asm", "soft.lst"}, "inc.asm", include},      // a symbolic link to the include
        {{"main.asm", "hard.lst"}, "inner.h", inner},        // a hard link to a nested include
        {{"far.asm", "lib/far.h"}, "lib/far.h", "plays 3\n"},  // found through VIMBO_INCLUDE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> argv = {kVimboDos};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Environment env = NoBrick();
        env.push_back({"VIMBO_INCLUDE", dir.File("lib")});
        const Outcome r = RunProcess(argv, env, dir.Path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: The result file is read by the assembly\n");
        EXPECT_NE(r.out.find("<-\n"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile(dir.File(c.file)), c.text);
    }
}

// A warning is enough to stop the run: every message is printed, the brick is not asked,
// and the result file, emptied after the assembly, stays empty.
TEST_F(ConsoleTest, WarningOnlySourceIsReportedAndAbortsBeforeTheBrick) {
    dir.Write("warn.asm", "#undef NOTHING\ntask 0\n  plays 1\nendt\n");
    dir.Write("out.lst", "old listing\n");
    const Outcome r = Dos({"warn.asm", "out.lst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner +
                         "-> warn.asm\n"
                         "Warning - line 1   : Symbol \"NOTHING\" was not defined\n"
                         "Success: Task  0 assembled in 2 bytes\n"
                         "<-\n");
    EXPECT_EQ(r.err, "Error: Vimbo communication aborted\n");
    ASSERT_TRUE(Exists(dir.File("out.lst")));
    EXPECT_EQ(ReadFile(dir.File("out.lst")), "");
}

TEST_F(ConsoleTest, PercentSignsInMessagesArePrintedUnchanged) {
    dir.Write("pct.asm", "#define P 1%d\n#define P 2%s%n\n%\n");
    const Outcome r = Dos({"pct.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner +
                         "-> pct.asm\n"
                         "Warning - line 2   : Symbol \"P\" redefined - before \"1%d\", now \"2%s%n\"\n"
                         "Error - line 3   : Unrecognised character '%'\n"
                         "<-\n");
    EXPECT_EQ(r.err, "Error: Vimbo communication aborted\n");
}

TEST_F(ConsoleTest, SourceThatEndsInsideATaskAborts) {
    dir.Write("open.asm", "task 0\n  plays 1\n");
    const Outcome r = Dos({"open.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Vimbo communication aborted\n");
}

TEST_F(ConsoleTest, BytrPrintsTheMessagesThenOneLinePerBlock) {
    dir.Write("blocks.asm",
              "sub 2\n"
              "  rets\n"
              "ends\n"
              "task 1\n"
              "  calls 2\n"
              "  plays 3\n"
              "endt\n"
              "ping\n"
              "pollm 0x012A, 1\n");
    const Outcome r = Bytr({"blocks.asm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "-> blocks.asm\n"
              "Success: Sub   2 assembled in 1 bytes\n"
              "Success: Task  1 assembled in 4 bytes\n"
              "<-\n"
              "sub 2 size 1 calls 0x00: f6\n"
              "task 1 size 4 calls 0x04: 17 02 51 03\n"
              "command -1 size 1 calls 0x00: 10\n"
              "command -1 size 4 calls 0x00: 63 2a 01 01\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ConsoleTest, BytrListsNoBlockAfterAnError) {
    dir.Write("bad.asm", "task 0\n  plays 1\nendt\nnosuch 1\n");
    const Outcome r = Bytr({"bad.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("task 0 size"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Success: Task  0 assembled in 2 bytes\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "Error: \"bad.asm\" did not assemble cleanly\n");
}

TEST_F(ConsoleTest, BytrCommandLineAndFileErrors) {
    Outcome r = Bytr({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBytr + ": no source file given\nTry '" + kBytr + " --help' for more information.\n");
    r = Bytr({"missing.asm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not open \"missing.asm\" for reading\n");
}

// --help and --version answer and end; a file of such a name is still reachable.
TEST_F(ConsoleTest, HelpAndVersionAnswerAndAFileOfThatNameStaysReachable) {
    Outcome r = Dos({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: " + kVimboDos + " assemblyfile [resultfile]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Dos({"a.asm", "--help"}).out, r.out);
    r = Dos({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "VimboDOS (Vimbo SDK) 1.0 - Build 26\nLookup table \"vimbo\", build 56\n");
    EXPECT_EQ(r.err, "");

    dir.Write("--help", "ping\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"./--help"},
                                                 std::vector<std::string>{"--", "--help"}}) {
        r = Dos(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "-> " + args.back() + "\n<-\n");
        EXPECT_EQ(r.err.rfind("Error: Could not detect Vimbo brick\n", 0), 0u) << r.err;
    }
}

}  // namespace
}  // namespace console_test
