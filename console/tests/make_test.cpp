// bytr under a real make, with the recipe the documentation gives: a failed assembly leaves no
// target, a changed include rebuilds, and -MP keeps a deleted include from stopping the build.
#include <gtest/gtest.h>

#include <string>

#include "process.h"

namespace console_test {
namespace {

constexpr const char* kMakefile =
    "%.bytr: %.asm\n"
    "\t$(BYTR) $(DEPFLAGS) -o $@ $<\n"
    "-include $(wildcard *.d)\n";

// Times far apart, so that the test does not hang on the file system's clock.
constexpr const char* kOld = "@1000000000";
constexpr const char* kBuilt = "@1000000100";
constexpr const char* kChanged = "@1000000200";

class MakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("Makefile", kMakefile);
        dir.Write("prog.asm", "task 0\n#include \"a.h\"\nendt\n");
        dir.Write("a.h", "  plays 1\n");
        Touch(kOld, "prog.asm a.h");
    }
    Outcome Make(const std::string& target, const std::string& depflags = "-MD -MP") {
        // The word after the script becomes $0, so "$@" holds just the two variable settings and
        // the target, each kept whole despite the space in "-MD -MP".
        return RunProcess({"/bin/sh", "-c", "exec make --no-print-directory \"$@\"", "make",
                           "BYTR=" + std::string(BYTR_PATH), "DEPFLAGS=" + depflags, target},
                          {{"XDG_CONFIG_HOME", "/nonexistent"}, {"VIMBO_INCLUDE", ""}}, dir.Path());
    }
    // The names in files are split by the shell, so one string can list several.
    void Touch(const char* when, const std::string& files) {
        ASSERT_EQ(RunProcess({"/bin/sh", "-c", std::string("touch -d ") + when + " " + files}, {}, dir.Path()).status, 0);
    }
    // Make echoes a recipe before running it, so this holds for a failed assembly too.
    bool Ran(const Outcome& r) const { return r.out.find("-o prog.bytr prog.asm") != std::string::npos; }

    TempDir dir;
};

TEST_F(MakeTest, ATouchedIncludeRebuilds) {
    Outcome r = Make("prog.bytr");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(dir.File("prog.bytr")), "task 0 size 2 calls 0x00: 51 01\n");
    EXPECT_EQ(ReadFile(dir.File("prog.d")), "prog.bytr: prog.asm a.h\na.h:\n");
    // A fresh build carries the present time, later than kChanged; without this step the changed
    // a.h would still look older than the target.
    Touch(kBuilt, "prog.bytr prog.d");

    r = Make("prog.bytr");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Ran(r)) << r.out;
    EXPECT_NE(r.out.find("'prog.bytr' is up to date"), std::string::npos) << r.out;

    // prog.asm keeps its old time, so only the a.h dependency read from prog.d can cause this
    // rebuild.
    dir.Write("a.h", "  plays 2\n");
    Touch(kChanged, "a.h");
    r = Make("prog.bytr");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Ran(r)) << r.out;
    EXPECT_EQ(ReadFile(dir.File("prog.bytr")), "task 0 size 2 calls 0x00: 51 02\n");
}

TEST_F(MakeTest, AFailedAssemblyLeavesNoTargetAndRunsAgain) {
    dir.Write("prog.asm", "task 0\n  nosuch\nendt\n");
    Touch(kOld, "prog.asm");
    for (int run = 0; run < 2; ++run) {
        const Outcome r = Make("prog.bytr");
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Ran(r)) << r.out;
        EXPECT_NE(r.err.find("Error: \"prog.asm\" did not assemble cleanly"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(dir.File("prog.bytr")));
        EXPECT_FALSE(Exists(dir.File("prog.d")));
    }

    // A target built before stays as it was, older than the broken source, so make tries again.
    dir.Write("prog.asm", "task 0\n  plays 3\nendt\n");
    Touch(kOld, "prog.asm");
    ASSERT_EQ(Make("prog.bytr").status, 0);
    Touch(kBuilt, "prog.bytr prog.d");
    dir.Write("prog.asm", "task 0\n  nosuch\nendt\n");
    Touch(kChanged, "prog.asm");
    // The second run shows that the first left the target's time alone: a rewritten prog.bytr
    // would be newer than the source, and make would not run the recipe.
    for (int run = 0; run < 2; ++run) {
        const Outcome r = Make("prog.bytr");
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Ran(r)) << r.out;
        EXPECT_EQ(ReadFile(dir.File("prog.bytr")), "task 0 size 2 calls 0x00: 51 03\n");
    }
}

TEST_F(MakeTest, ADeletedIncludeStopsTheBuildOnlyWithoutMP) {
    for (const std::string depflags : {"-MD -MP", "-MD"}) {
        SCOPED_TRACE(depflags);
        // The round before leaves a prog.bytr newer than kOld, which would pass for up to date and
        // keep this round's flags from writing their own prog.d.
        ASSERT_EQ(RunProcess({"/bin/rm", "-f", "prog.bytr", "prog.d"}, {}, dir.Path()).status, 0);
        dir.Write("prog.asm", "task 0\n#include \"a.h\"\nendt\n");
        dir.Write("a.h", "  plays 1\n");
        Touch(kOld, "prog.asm a.h");
        ASSERT_EQ(Make("prog.bytr", depflags).status, 0);
        Touch(kBuilt, "prog.bytr prog.d");

        // The include goes, and the source no longer names it.
        ASSERT_EQ(RunProcess({"/bin/rm", "a.h"}, {}, dir.Path()).status, 0);
        // prog.d still names a.h until the next successful assembly rewrites it.
        dir.Write("prog.asm", "task 0\n  plays 4\nendt\n");
        Touch(kChanged, "prog.asm");
        const Outcome r = Make("prog.bytr", depflags);
        // The bare "a.h:" rule lets make treat the missing file as just updated, so the recipe
        // runs and writes a prog.d without it.
        if (depflags == "-MD -MP") {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(Ran(r)) << r.out;
            EXPECT_EQ(ReadFile(dir.File("prog.bytr")), "task 0 size 2 calls 0x00: 51 04\n");
            EXPECT_EQ(ReadFile(dir.File("prog.d")), "prog.bytr: prog.asm\n");
        } else {
            // Make gives up before the recipe, so the stale prog.d is not replaced.
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find("No rule to make target 'a.h', needed by 'prog.bytr'"), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace console_test
