// The directives driven through the scanner: #line, #define, #undef, the conditionals and
// #include of real files through the file registry.
#include "scanner_fixture.h"

#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "messages.h"

namespace {

// The number given belongs to the line after the directive, so the first cmd ends on 10, not 11.
// The second directive shows that a blank may follow the #, that 0x20 is read as hexadecimal (32),
// and that text after the number is ignored without a report.
TEST_F(ScannerTest, LineSetsTheNumberOfTheNextLine) {
    EXPECT_EQ(Tokens("#line 10\ncmd\n# line\t0x20 junk\ncmd\n"), "COMMAND:cmd END:10 COMMAND:cmd END:32");
    EXPECT_EQ(Reports(), "");
}

// The count wraps as a signed 32-bit number: the first cmd is on 2147483647, the empty line on
// -2147483648 and the second cmd on -2147483647.
TEST_F(ScannerTest, LineCountRunsOnPastTheLargestLineNumber) {
    EXPECT_EQ(Tokens("#line 2147483647\ncmd\n\ncmd\n"), "COMMAND:cmd END:2147483647 COMMAND:cmd END:-2147483647");
}

struct DefineCase {
    const char* directive;
    const char* text;  // null: a constant without text
};

// GoogleTest finds this overload by argument-dependent lookup and prints the directive for a
// failing case; without it the struct would show as raw bytes.
void PrintTo(const DefineCase& row, std::ostream* out) { *out << Visible(row.directive); }

class DefineText : public ScannerTest, public ::testing::WithParamInterface<DefineCase> {};

TEST_P(DefineText, RunsToCommentsAndKeepsTrailingBlanks) {
    Tokens(std::string(GetParam().directive) + "\n");
    const Symbol* symbol = Find("X");
    ASSERT_NE(symbol, nullptr);
    // The comparison is exact: SYM_FRESH has to be gone as well, because RemoveLabels keeps a
    // symbol whose flags are still SYM_FRESH on the pending list.
    EXPECT_EQ(symbol->flags, SYM_MACRO);
    EXPECT_EQ(symbol->line, 1);
    // A constant without text has a null pointer, not an empty string, so the two outcomes need
    // separate checks.
    if (GetParam().text == nullptr) {
        EXPECT_EQ(symbol->text, nullptr);
    } else {
        ASSERT_NE(symbol->text, nullptr);
        EXPECT_STREQ(symbol->text, GetParam().text);
    }
    EXPECT_EQ(Reports(), "");
}

// The text starts at the first character after the blanks behind the name and stops at ; or //. A
// single slash does not end it, so "a/b;c" gives "a/b". Blanks before the comment stay, a carriage
// return at the line end does not, and a line with nothing before its comment gives null.
INSTANTIATE_TEST_SUITE_P(Texts, DefineText, ::testing::Values(
    DefineCase{"#define X 5 ; five",        "5 "},
    DefineCase{"#define X 5 // five",       "5 "},
    DefineCase{"#define\tX\t a, b  ",       "a, b  "},
    DefineCase{"#define X 1 // a ; b",      "1 "},
    DefineCase{"#define X a/b;c",           "a/b"},
    DefineCase{"#define X",                 nullptr},
    DefineCase{"#define X   ; nothing",     nullptr},
    DefineCase{"#define X 7\r",             "7"}));

// The stored text is "5 ". Were the comment stored too, the first X would turn the rest of the
// line, including the second operand, into a comment.
TEST_F(ScannerTest, DefineReplacesTheNameByTheTextAndOneBlank) {
    EXPECT_EQ(Tokens("#define X 5 ; five\ncmd X,X\n"), "COMMAND:cmd NUMBER:5 ',' NUMBER:5 END:2");
}

TEST_F(ScannerTest, RedefinitionWarnsWithBothTextsAndTakesTheNewOne) {
    EXPECT_EQ(Tokens("#define X 1\n#define X 2\ncmd X\n"), "COMMAND:cmd NUMBER:2 END:3");
    EXPECT_EQ(Reports(), "Warning - line 2   : Symbol \"X\" redefined - before \"1\", now \"2\"\n");
    EXPECT_EQ(ReportCode(), SRC_WARN_REDEFINED);
    // The first node of the list is the "-> main" entry, so the first report is the second node.
    EXPECT_EQ(messages->next->kind, BCL_MESSAGE);
}

TEST_F(ScannerTest, LabelRedefinedAsConstantIsAnErrorAndBecomesTheConstant) {
    EXPECT_EQ(Tokens("task 1\nL:\n#define L 3\nendt\n"), "TASK:1 NUMBER:1 ENDT:4");
    EXPECT_EQ(Reports(), "Error - line 3   : Address label \"L\" @ \"\" redefined to const == \"3\"\n");
    EXPECT_EQ(ReportCode(), SRC_ERR_LABEL);
    ASSERT_NE(Find("L"), nullptr);
    EXPECT_EQ(Find("L")->flags, SYM_MACRO);
    EXPECT_EQ(Find("L")->line, 3);
}

TEST_F(ScannerTest, UndefRemovesConstantsOnly) {
    EXPECT_EQ(Tokens("#define X 1\n#undef X\ntask 1\nL:\n#undef L\n#undef NOPE\ncmd X\nendt\n"),
              "TASK:3 NUMBER:1 COMMAND:cmd SYMBOL END:7 ENDT:8");
    EXPECT_EQ(Reports(),
              "Error - line 5   : Undefining label \"L\" - aborted\n"
              "Warning - line 6   : Symbol \"NOPE\" was not defined\n");
    EXPECT_EQ(messages->next->id, SRC_ERR_UNDEF_LABEL);
    EXPECT_EQ(messages->next->next->id, SRC_WARN_NOT_DEFINED);
    ASSERT_NE(Find("L"), nullptr);
    ASSERT_NE(Find("X"), nullptr);
    EXPECT_EQ(Find("X")->flags, SYM_LABEL | SYM_FORWARD);
}

struct RetiredCase {
    const char* source;  // a statement refers to a name that #undef then removes
    const char* report;
    const char* renewed;  // the name, made again after the #undef
    uint32_t renewedFlags;
};

void PrintTo(const RetiredCase& row, std::ostream* out) { *out << Visible(row.source); }

class UndefOfAReferencedName : public ScannerTest, public ::testing::WithParamInterface<RetiredCase> {};

// The statement is encoded only at the block's end, so its symbol must outlive the #undef.
TEST_P(UndefOfAReferencedName, LeavesTheStatementsSymbolIntact) {
    // The scanner is driven by hand here because the test needs the symbol pointer a token
    // carries, not just the token's printed form.
    CMemoryReader reader;
    reader.SetName("main");
    reader.Open(GetParam().source);
    Scanner scanner(context, &reader, &writer);
    const Symbol* referenced = nullptr;
    for (int32_t token = scanner.NextToken(); token != 0; token = scanner.NextToken()) {
        if (token == TOK_COMMAND) context.words.Give(scanner.value.word);
        // Only the first symbol token counts: later ones may carry the record made anew after the
        // #undef.
        if (token == TOK_SYMBOL && referenced == nullptr) referenced = scanner.value.symbol;
    }
    EXPECT_EQ(Reports(), GetParam().report);
    ASSERT_NE(referenced, nullptr);
    // This reads through the old pointer after the #undef. It holds because RetireSymbol only
    // takes the name out of the table and leaves the record readable until RemoveLabels runs.
    EXPECT_EQ(referenced->flags, SYM_MACRO);
    const Symbol* renewed = Find(GetParam().renewed);
    ASSERT_NE(renewed, nullptr);
    // Had the #undef put the record on the spare list, CreateSymbol would have handed the same
    // address to the new symbol, and the statement would silently refer to the wrong one.
    EXPECT_NE(renewed, referenced);
    EXPECT_EQ(renewed->flags, GetParam().renewedFlags);
}

// In the first case the operand makes lbl a forward label, the #define turns that same record into
// a constant, the #undef retires it, and "lbl:" makes a second record. In the second case A and B
// name each other, so replacement stops with an error and the token carries a constant; the later
// use of B then makes a label.
INSTANTIATE_TEST_SUITE_P(Undef, UndefOfAReferencedName, ::testing::Values(
    RetiredCase{"task 0\nwait 2, lbl\n#define lbl 5\n#undef lbl\nlbl: stop\nendt\n",
                "Error - line 3   : Address label \"lbl\" @ \"\" redefined to const == \"5\"\n",
                "lbl", SYM_LABEL | SYM_ADDRESS},
    RetiredCase{"#define A B\n#define B A\ntask 0\nwait 2, A\n#undef A\n#undef B\nwait B\nwait 1, B\nendt\n",
                "Error - line 4   : Possible circular macro 'A'\n",
                "B", SYM_LABEL | SYM_FORWARD}));

struct ConditionalCase {
    const char* source;
    const char* tokens;
};

void PrintTo(const ConditionalCase& row, std::ostream* out) { *out << Visible(row.source); }

class Conditionals : public ScannerTest, public ::testing::WithParamInterface<ConditionalCase> {};

TEST_P(Conditionals, TakeTheLinesOfTheTakenBranch) {
    EXPECT_EQ(Tokens(GetParam().source), GetParam().tokens) << GetParam().source;
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(context.conditionalDepth, 0u);
}

INSTANTIATE_TEST_SUITE_P(Branches, Conditionals, ::testing::Values(
    ConditionalCase{"#define D\n#ifdef D\na\n#else\nb\n#endif\nc\n",        "COMMAND:a END:3 COMMAND:c END:7"},
    ConditionalCase{"#ifdef D\na\n#else\nb\n#endif\n",                     "COMMAND:b END:4"},
    ConditionalCase{"#ifndef U\na\n#else\nb\n#endif\nc\n",                 "COMMAND:a END:2 COMMAND:c END:6"},
    ConditionalCase{"#ifndef U\na\n#elsewhere\nb\n#endifs\nc\n",           "COMMAND:a END:2 COMMAND:c END:6"},
    ConditionalCase{"#define D\n#ifdef U\n#ifdef D\na\n#else\nb\n#endif\n#else\nc\n#endif\n", "COMMAND:c END:9"},
    ConditionalCase{"#define D\r\n#ifdef D\r\na\r\n#endif\r\n",            "COMMAND:a END:3"}));

// An #ifdef without a name is refused like the plain #if, and neither opens a level, so no #endif
// is owed.
TEST_F(ScannerTest, PlainIfIsAnUnrecognisedDirective) {
    Tokens("#if X\n#ifdef\n");
    EXPECT_EQ(Reports(),
              "Error - line 1   : Unrecognised preprocessor directive \"if X\"\n"
              "Error - line 2   : Unrecognised preprocessor directive \"ifdef\"\n");
    EXPECT_EQ(messages->next->id, SRC_ERR_UNRECOGNISED);
    EXPECT_EQ(context.conditionalDepth, 0u);
}

TEST_F(ScannerTest, SixteenLevelsNestAndTheSeventeenthIsRefused) {
    std::string source;
    for (int i = 0; i < 17; ++i) source += "#ifndef U\n";
    source += "a\n";
    for (int i = 0; i < 16; ++i) source += "#endif\n";
    source += "b\n";
    EXPECT_EQ(Tokens(source), "COMMAND:a END:18 COMMAND:b END:35");
    EXPECT_EQ(Reports(), "Error - line 17  : Too many nested #if or #if(n)def (max 16 levels)\n");
    EXPECT_EQ(ReportCode(), SRC_ERR_IF_DEPTH);
    EXPECT_EQ(context.conditionalDepth, 0u);
}

struct ConditionalErrorCase {
    const char* source;
    const char* report;
    int32_t code;
    // Levels still open when the source ends.
    uint32_t depth;
};

void PrintTo(const ConditionalErrorCase& row, std::ostream* out) { *out << Visible(row.source); }

class ConditionalErrors : public ScannerTest, public ::testing::WithParamInterface<ConditionalErrorCase> {};

TEST_P(ConditionalErrors, AreReportedWithTheirCode) {
    Tokens(GetParam().source);
    EXPECT_EQ(Reports(), GetParam().report);
    EXPECT_EQ(ReportCode(), GetParam().code);
    EXPECT_EQ(context.conditionalDepth, GetParam().depth);
}

// The third case leaves one level open but yields a single report, because the message for an
// unfinished conditional comes from Translate, not from the scanner. A label in #ifdef opens no
// level, hence depth 0.
INSTANTIATE_TEST_SUITE_P(Errors, ConditionalErrors, ::testing::Values(
    ConditionalErrorCase{"#endif\n", "Error - line 1   : No matching #if or #if(n)def\n", SRC_ERR_NO_IF, 0},
    ConditionalErrorCase{"#else\n", "Error - line 1   : No matching #if or #if(n)def\n", SRC_ERR_NO_IF, 0},
    ConditionalErrorCase{"#ifdef U\n#else\n#else\n", "Error - line 3   : No #endif since last #else\n",
                         SRC_ERR_CONDITIONAL, 1},
    ConditionalErrorCase{"task 1\nL:\n#ifdef L\n", "Error - line 3   : Label \"L\" used in #if(n)def conditional\n",
                         SRC_ERR_LABEL_IN_IF, 0}));

// If the second #else switched branches again, c would appear with END:6.
TEST_F(ScannerTest, SecondElseLeavesTheBranchAsItWas) {
    EXPECT_EQ(Tokens("#ifndef U\na\n#else\nb\n#else\nc\n#endif\nd\n"), "COMMAND:a END:2 COMMAND:d END:8");
}

// Real include files in a folder of the test's own, removed afterwards.
class IncludeTest : public ScannerTest {
protected:
    IncludeTest() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/vimbo-inc-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_folder = pattern;
    }
    ~IncludeTest() override {
        // The files go first because rmdir removes only an empty folder. A file the test has
        // already unlinked merely makes unlink fail, which is ignored.
        for (const std::string& path : m_files) unlink(path.c_str());
        if (!m_folder.empty()) rmdir(m_folder.c_str());
    }

    // Writes a file of the folder and answers its path.
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = m_folder + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a scanner opens it.
        std::ofstream(path, std::ios::binary) << text;
        m_files.push_back(path);
        return path;
    }

    static std::string Include(const std::string& path) { return "#include \"" + path + "\"\n"; }

    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::vector<std::string> m_files;
};

TEST_F(IncludeTest, ThreeDeepIndentsTheMessagesAndReleasesEveryName) {
    const std::string b = File("b.h", "#define B 2\nbad @\nlast 1");
    const std::string a = File("a.h", "first\n" + Include(b) + "cmd B\n");
    EXPECT_EQ(Tokens("top\n" + Include(a) + "end 3\n"),
              "COMMAND:top END:1 COMMAND:first END:1 COMMAND:bad END:2 COMMAND:last NUMBER:1 END:3 "
              "COMMAND:cmd NUMBER:2 END:3 COMMAND:end NUMBER:3 END:3");
    EXPECT_EQ(Messages(),
              "-> main\n"
              "   -> " + a + "\n"
              "      -> " + b + "\n"
              "Error - line 2   : Unrecognised character '@'\n"
              "      <-\n"
              "   <-\n"
              "<-\n");
    EXPECT_EQ(context.includeDepth, 0u);
    EXPECT_EQ(registry.GetRefCount(a.c_str()), 0);
    EXPECT_EQ(registry.GetRefCount(b.c_str()), 0);
}

TEST_F(IncludeTest, ParserSeesTheLineOfTheIncludeInTheMainSource) {
    const std::string a = File("a.h", "x\ny\n");
    CMemoryReader reader;
    reader.SetName("main");
    const std::string source = "\n\n" + Include(a);
    reader.Open(source.c_str());
    Scanner scanner(context, &reader, &writer);
    EXPECT_EQ(scanner.NextToken(), TOK_COMMAND);
    context.words.Give(scanner.value.word);
    EXPECT_EQ(scanner.NextToken(), TOK_END);
    EXPECT_EQ(scanner.value.number, 1);
    EXPECT_EQ(scanner.line, 3);
}

// A quoted name may go on over line ends; those line feeds are lines of the source that holds
// the directive, counted once its include has been read.
TEST_F(IncludeTest, LineFeedsInAQuotedNameCountAsLines) {
    const std::string a = File("two\nlines.h", "x\n");
    EXPECT_EQ(Tokens(Include(a) + "end\n"), "COMMAND:x END:1 COMMAND:end END:3");
    EXPECT_EQ(Reports(), "   -> " + a + "\n   <-\n");
}

// The failure ends the including file and main alike, so neither "never" is scanned and no closing
// arrows follow.
TEST_F(IncludeTest, MissingFileEndsAllInput) {
    const std::string missing = File("gone.h", "");
    unlink(missing.c_str());
    const std::string a = File("a.h", "inner\n" + Include(missing) + "never\n");
    EXPECT_EQ(Tokens("top\n" + Include(a) + "never\n"), "COMMAND:top END:1 COMMAND:inner END:1");
    EXPECT_EQ(Messages(),
              "-> main\n"
              "   -> " + a + "\n"
              "Error - line 2   : Cannot open '" + missing + "'\n");
    EXPECT_EQ(messages->next->next->id, SRC_ERR_SCANNER);
    EXPECT_EQ(registry.GetRefCount(a.c_str()), 0);
    EXPECT_EQ(registry.GetRefCount(missing.c_str()), 0);
    // The input ended early, but stopped stays false; Translate would answer GAVE_UP if it were
    // set.
    EXPECT_FALSE(context.stopped);
}

TEST_F(ScannerTest, IncludeNameWithANulByteIsCutThere) {
    // The length of 25 is needed because a string built from the literal alone would end at the
    // NUL.
    RecordingReader reader(std::string("#include \"gone\0.h\"\nnever\n", 25));
    Scanner scanner(context, &reader, &writer);
    EXPECT_EQ(Drain(scanner), "");
    EXPECT_EQ(Messages(), "-> recorded\nError - line 1   : Cannot open 'gone'\n");
}

TEST_F(IncludeTest, IncludedSourceClosesItsOwnLastStatement) {
    const std::string a = File("a.h", "\ncmd 1");
    EXPECT_EQ(Tokens(Include(a) + "next\n"), "COMMAND:cmd NUMBER:1 END:2 COMMAND:next END:2");
}

TEST_F(IncludeTest, SelfInclusionStopsAtSixteenLevels) {
    const std::string self = Folder() + "/self.h";
    File("self.h", Include(self));
    EXPECT_EQ(Tokens(Include(self) + "never\n"), "");
    std::string expected = "-> main\n";
    for (int level = 1; level <= 16; ++level) expected += std::string(3 * level, ' ') + "-> " + self + "\n";
    expected += "Error - line 1   : Too many levels of #include (max 16)\n";
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(registry.GetRefCount(self.c_str()), 0);
}

}  // namespace
