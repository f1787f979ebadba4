// The scanner's rules driven directly: token streams, numbers, labels, constant
// replacement, comments, buffer limits and inactive lines.
#include "scanner_fixture.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "messages.h"

namespace {

// Feeds short sources to a Scanner and compares the tokens, messages, symbols and writer output
// with what is expected. In most tests Tokens() runs a scanner over a source named "main" until it
// answers 0, and Reports() then returns the messages between the source-entered and source-left
// lines, so the tokens have to be drained first. A stopped translation writes no source-left line,
// which is why those tests compare Messages() instead. Symbols, mode, address and the stopped flag
// live in the fixture's context and outlast a single scanner. Tests that look at states in between
// build their own reader and scanner and call NextToken by hand.
struct TokenCase {
    const char* source;
    const char* tokens;
};

// GoogleTest finds this overload through the namespace of the argument and uses it to print the
// parameter; Visible keeps control bytes and line ends on one line.
void PrintTo(const TokenCase& row, std::ostream* out) { *out << Visible(row.source); }

class ScannerTokens : public ScannerTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ScannerTokens, MatchesLongestThenLowestRule) {
    EXPECT_EQ(Tokens(GetParam().source), GetParam().tokens) << GetParam().source;
    EXPECT_EQ(Reports(), "");
}

// END carries the line on which the statement ends. Keywords win only when nothing longer matches:
// "tasks" is a COMMAND, "task" a TASK. A sign directly before digits belongs to the number, so
// "y+1" gives SIGNED:1 while "x + 5" gives '+' and NUMBER:5. "09" is taken whole as 0, but "0xg"
// splits into 0 and a name. A lone \r ends a statement without counting a line, and a comment over
// a line end counts the line without ending the statement. Block keyword lines and blank lines
// give no END.
INSTANTIATE_TEST_SUITE_P(Rules, ScannerTokens, ::testing::Values(
    TokenCase{"tasks\n",                 "COMMAND:tasks END:1"},
    TokenCase{"task 1\nendt\n",          "TASK:1 NUMBER:1 ENDT:2"},
    TokenCase{"sub 2\nends",             "SUB:1 NUMBER:2 ENDS:2"},
    TokenCase{"subx endtx\n",            "COMMAND:subx SYMBOL END:1"},
    TokenCase{"task +5\n",               "TASK:1 SIGNED:5"},
    TokenCase{"x + 5\n",                 "COMMAND:x '+' NUMBER:5 END:1"},
    TokenCase{"x y+1, 3 -1\n",           "COMMAND:x SYMBOL SIGNED:1 ',' NUMBER:3 SIGNED:-1 END:1"},
    TokenCase{"x 0xg\n",                 "COMMAND:x NUMBER:0 SYMBOL END:1"},
    TokenCase{"x 09\n",                  "COMMAND:x NUMBER:0 END:1"},
    TokenCase{"x 0x1F,0XaB,017,42\n",    "COMMAND:x NUMBER:31 ',' NUMBER:171 ',' NUMBER:15 ',' NUMBER:42 END:1"},
    TokenCase{"x a||b&&c|d&e\n",         "COMMAND:x SYMBOL OR_OR SYMBOL AND_AND SYMBOL '|' SYMBOL '&' SYMBOL END:1"},
    TokenCase{"x <= >= == != < >\n",     "COMMAND:x LESS_EQUAL GREATER_EQUAL EQUAL_EQUAL NOT_EQUAL '<' '>' END:1"},
    TokenCase{"x ~(1)*2/3-4\n",          "COMMAND:x '~' '(' NUMBER:1 ')' '*' NUMBER:2 '/' NUMBER:3 SIGNED:-4 END:1"},
    TokenCase{"a\r\nb\r\n",              "COMMAND:a END:1 COMMAND:b END:2"},
    TokenCase{"a\rb\r\nc\n",             "COMMAND:a END:1 COMMAND:b END:1 COMMAND:c END:2"},
    TokenCase{"a ; x\nb // y\n",         "COMMAND:a END:1 COMMAND:b END:2"},
    TokenCase{"a /* x\n y */ b\nc",      "COMMAND:a SYMBOL END:2 COMMAND:c END:3"},
    TokenCase{"/* \xff */ a ; \xff\xfe\n", "COMMAND:a END:1"},
    TokenCase{"\n\n  \t\n",              ""},
    TokenCase{"cmd 1",                   "COMMAND:cmd NUMBER:1 END:1"},
    // Blanks before a line's first word and a comment before a line end are taken with the
    // match that follows them: wherever that match is something else, or nothing, it counts.
    TokenCase{"  cmd 1 ; note",          "COMMAND:cmd NUMBER:1 END:1"},
    TokenCase{"cmd 1 ; note\r\nb\n",     "COMMAND:cmd NUMBER:1 END:1 COMMAND:b END:2"},
    TokenCase{"   ; note\n\tcmd 2 // n\n", "COMMAND:cmd NUMBER:2 END:2"},
    TokenCase{"  task 1\n  endt  \n",   "TASK:1 NUMBER:1 ENDT:2"},
    TokenCase{"\t \n  cmd",              "COMMAND:cmd END:2"}));

struct NumberCase {
    const char* text;
    int32_t value;
};

void PrintTo(const NumberCase& row, std::ostream* out) { *out << Visible(row.text); }

class ScannerNumbers : public ScannerTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ScannerNumbers, ClampAtTheSigned32BitLimits) {
    // A line that begins with "task" gets no END token, so the expected stream is just the keyword
    // and the number.
    const std::string source = std::string("task ") + GetParam().text;
    // The sign is part of the match and selects the token kind, even for a positive value.
    const char* kind = GetParam().text[0] == '-' || GetParam().text[0] == '+' ? "SIGNED:" : "NUMBER:";
    EXPECT_EQ(Tokens(source), "TASK:1 " + std::string(kind) + std::to_string(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Limits, ScannerNumbers, ::testing::Values(
    NumberCase{"7",                7},
    NumberCase{"999999999",        999999999},
    NumberCase{"1000000000",       1000000000},
    NumberCase{"9999999999",       INT32_MAX},
    NumberCase{"0999",             0},
    NumberCase{"2147483647",       INT32_MAX},
    NumberCase{"2147483648",       INT32_MAX},
    NumberCase{"99999999999999",   INT32_MAX},
    NumberCase{"0x7FFFFFFF",       INT32_MAX},
    NumberCase{"0x80000000",       INT32_MAX},
    NumberCase{"0xFFFFFFFFFFFF",   INT32_MAX},
    NumberCase{"017777777777",     INT32_MAX},
    NumberCase{"020000000000",     INT32_MAX},
    NumberCase{"-2147483648",      INT32_MIN},
    NumberCase{"-2147483649",      INT32_MIN},
    NumberCase{"-010",             -8},
    NumberCase{"+2147483648",      INT32_MAX}));

TEST_F(ScannerTest, UnrecognisedCharactersAreReportedAndSkipped) {
    // '=' and '!' are tokens only as part of "==", "!=" and the like; alone they are reported, and
    // the rest of the line is still delivered.
    EXPECT_EQ(Tokens("x = 1 ! 2 # @\n"), "COMMAND:x NUMBER:1 NUMBER:2 END:1");
    EXPECT_EQ(Reports(),
              "Error - line 1   : Unrecognised character '='\n"
              "Error - line 1   : Unrecognised character '!'\n"
              "Error - line 1   : Unrecognised character '#'\n"
              "Error - line 1   : Unrecognised character '@'\n");
    // Starts after the "-> main" record and stops before the last one, "<-", since both of those
    // have the id 0.
    for (const _bcl* record = messages->next; record->next != nullptr; record = record->next) {
        EXPECT_EQ(record->id, SRC_ERR_UNRECOGNISED);
    }
}

TEST_F(ScannerTest, DirectiveMarkerCountsOnlyAtALineStart) {
    // The blank before '#' makes it an ordinary character, so "define" becomes the command and X
    // an operand. An operand name that is not yet known is entered as a forward label, which
    // explains the flags below.
    EXPECT_EQ(Tokens(" #define X 1\n"), "COMMAND:define SYMBOL NUMBER:1 END:1");
    EXPECT_EQ(Reports(), "Error - line 1   : Unrecognised character '#'\n");
    ASSERT_NE(Find("X"), nullptr);
    EXPECT_EQ(Find("X")->flags, SYM_LABEL | SYM_FORWARD);
}

TEST_F(ScannerTest, LabelTakesTheCurrentAddressAndTheStatementGoesOn) {
    // The scanner does not work out addresses itself; it copies whatever the context holds when it
    // meets the label. The label gives no token, and the word after it is still the COMMAND of its
    // line.
    context.address = 12;
    EXPECT_EQ(Tokens("task 1\n  \tlbl: wait 5\nendt\n"), "TASK:1 NUMBER:1 COMMAND:wait NUMBER:5 END:2 ENDT:3");
    EXPECT_EQ(Reports(), "");
    const Symbol* label = Find("lbl");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->flags, SYM_LABEL | SYM_ADDRESS);
    EXPECT_EQ(label->value, 12);
    EXPECT_EQ(label->line, 2);
}

TEST_F(ScannerTest, ReferenceBeforeDefinitionMarksTheLabelForward) {
    EXPECT_EQ(Tokens("task 1\njump later\nlater: stop\nendt\n"),
              "TASK:1 NUMBER:1 COMMAND:jump SYMBOL END:2 COMMAND:stop END:3 ENDT:4");
    ASSERT_NE(Find("later"), nullptr);
    // SYM_FORWARD stays set after the definition, so it remains visible that the name was used
    // before its address was known.
    EXPECT_EQ(Find("later")->flags, SYM_LABEL | SYM_ADDRESS | SYM_FORWARD);
}

struct LabelErrorCase {
    const char* source;
    const char* report;
    int32_t code;
};

void PrintTo(const LabelErrorCase& row, std::ostream* out) { *out << Visible(row.source); }

class ScannerLabelErrors : public ScannerTest, public ::testing::WithParamInterface<LabelErrorCase> {};

TEST_P(ScannerLabelErrors, AreReportedWithTheirCode) {
    // The tokens are of no interest here; the call is needed because scanning is what fills the
    // messages.
    Tokens(GetParam().source);
    EXPECT_EQ(Reports(), GetParam().report);
    EXPECT_EQ(ReportCode(), GetParam().code);
}

// "task:" is a longer match than "task", so it is read as a label outside a block and opens none.
// In the duplicate case both addresses are 0 because nothing advances context.address here. The
// constant K shows -1, the value a symbol has until an address is given to it.
INSTANTIATE_TEST_SUITE_P(Labels, ScannerLabelErrors, ::testing::Values(
    LabelErrorCase{"lbl: cmd\n",
                   "Error - line 1   : Labels only allowed inside structures\n", SRC_ERR_LABEL_PLACE},
    LabelErrorCase{"task:\n",
                   "Error - line 1   : Labels only allowed inside structures\n", SRC_ERR_LABEL_PLACE},
    LabelErrorCase{"task 1\na:\n a:\nendt\n",
                   "Error - line 3   : Address label \"a\" @ 0 already defined (== 0)\n", SRC_ERR_LABEL},
    LabelErrorCase{"#define K 5\ntask 1\nK:\nendt\n",
                   "Error - line 3   : Address label \"K\" @ 0 already defined (== -1)\n", SRC_ERR_LABEL}));

TEST_F(ScannerTest, LabelOutsideABlockDefinesNothing) {
    Tokens("lbl: cmd\n");
    EXPECT_EQ(Find("lbl"), nullptr);
}

TEST_F(ScannerTest, ConstantUsedAsLabelKeepsBothFlags) {
    Tokens("#define K 5\ntask 1\nK:\nendt\n");
    ASSERT_NE(Find("K"), nullptr);
    // The clash is reported, yet the address flag is added all the same, and the symbol remains a
    // constant.
    EXPECT_EQ(Find("K")->flags, SYM_MACRO | SYM_ADDRESS);
}

TEST_F(ScannerTest, ConstantsAreReplacedByTheirTextAgainAndAgain) {
    EXPECT_EQ(Tokens("#define ONE 1\n#define TWO ONE, ONE\n#define NONE\ncmd TWO NONE, 3\n"),
              "COMMAND:cmd NUMBER:1 ',' NUMBER:1 ',' NUMBER:3 END:4");
    EXPECT_EQ(Reports(), "");
}

// Texts that are a number alone are delivered without being scanned again; the others are
// scanned. Both must give what the text would give in the source.
TEST_F(ScannerTest, ConstantsOfNumbersGiveWhatTheirTextGives) {
    // "(D)-D" gives '-' and NUMBER:42, not SIGNED:-42: the minus is matched before D is replaced,
    // so the text does not join what stands in front of it. Inside one text the usual rules apply,
    // so E, "2+1", gives 2 and SIGNED:1. The blanks and the comment after B's 7 leave no trace,
    // and a constant that ends the input still gets its END.
    EXPECT_EQ(Tokens("#define D 42\n#define B 7 \t ; note\n#define O 017\n#define N 09\n#define H 0x1F\n"
                     "#define S -3\n#define E 2+1\n#define I D\n"
                     "cmd D,B,O,N,H,S,E,I\ncmd (D)-D\ncmd B"),
              "COMMAND:cmd NUMBER:42 ',' NUMBER:7 ',' NUMBER:15 ',' NUMBER:0 ',' NUMBER:31 ',' SIGNED:-3 ','"
              " NUMBER:2 SIGNED:1 ',' NUMBER:42 END:9 COMMAND:cmd '(' NUMBER:42 ')' '-' NUMBER:42 END:10"
              " COMMAND:cmd NUMBER:7 END:11");
    EXPECT_EQ(Reports(), "");
}

// The symbol table tells names apart by their first 56 characters; the scanner hashes a name
// as it reads it, so names longer than that must find the same symbol whatever their tails.
TEST_F(ScannerTest, NamesAgreeingInTheirFirst56CharactersAreOneSymbol) {
    const std::string stem(55, 'n');
    EXPECT_EQ(Tokens("#define " + stem + "k 7\ncmd " + stem + "k, " + stem + "kz, " + stem + "kzzzzzzzzzz, " + stem +
                     "z, " + stem + "\n"),
              "COMMAND:cmd NUMBER:7 ',' NUMBER:7 ',' NUMBER:7 ',' SYMBOL ',' SYMBOL END:2");
    EXPECT_EQ(Reports(), "");
    Tokens("task 1\n" + stem + "ab:\ncmd " + stem + "ax\nendt\n");
    ASSERT_NE(Find((stem + "a").c_str()), nullptr);
    EXPECT_EQ(Find((stem + "a").c_str())->flags, SYM_LABEL | SYM_ADDRESS);
}

TEST_F(ScannerTest, CircularConstantsStopAfterSeventeenReplacements) {
    // Starting from A, each replacement swaps the two names. After seventeen, an odd number, B is
    // left as the command, and the last constant replaced, A, is the one reported.
    EXPECT_EQ(Tokens("#define A B\n#define B A\nA\nnext\n"), "COMMAND:B END:3 COMMAND:next END:4");
    EXPECT_EQ(Reports(), "Error - line 3   : Possible circular macro 'A'\n");
    EXPECT_EQ(ReportCode(), SRC_ERR_MACRO_LOOP);
}

// Each replacement yields a token, so the count per token request never runs out; the depth
// of replacements inside replaced text ends it, once.
TEST_F(ScannerTest, SelfReferenceBetweenTokensStopsAtTheNestingLimit) {
    std::string fives;
    // The bound is inclusive: the replacement that goes past the limit still delivers its text, so
    // there is one 5 more than MAX_NESTING, and the X behind the last 5 stays a name.
    for (uint32_t i = 0; i <= Scanner::MAX_NESTING; ++i) fives += "NUMBER:5 ";
    EXPECT_EQ(Tokens("#define X 5 X\ncmd X\nnext\n"), "COMMAND:cmd " + fives + "SYMBOL END:2 COMMAND:next END:3");
    EXPECT_EQ(Reports(), "Error - line 2   : Possible circular macro 'X'\n");
}

// A constant reported circular is not replaced again in what the same identifier of the
// source expands to, so "X X X" ends after one report with the 35 names left over; the next
// identifier of the source is replaced afresh and reported again.
TEST_F(ScannerTest, ACircularConstantStaysANameForTheRestOfItsIdentifier) {
    std::string names;
    // Each of the seventeen replacements takes one name and puts back three, a gain of two: 1 + 17
    // * 2 = 35.
    for (int i = 0; i < 35; ++i) names += "SYMBOL ";
    EXPECT_EQ(Tokens("#define X X X X\ncmd X, X\n"), "COMMAND:cmd " + names + "',' " + names + "END:2");
    EXPECT_EQ(Reports(), "Error - line 2   : Possible circular macro 'X'\n"
                         "Error - line 2   : Possible circular macro 'X'\n");
}

// C<n> is "~ C<n-1>", C0 is 0: the replacement of C<n> nests n + 1 deep.
std::string TildeChain(uint32_t top) {
    std::string source = "#define C0 0\n";
    for (uint32_t i = 1; i <= top; ++i) {
        source += "#define C" + std::to_string(i) + " ~ C" + std::to_string(i - 1) + "\n";
    }
    return source + "cmd C" + std::to_string(top) + "\n";
}

// Both sides of the nesting limit: the replacement of C<limit - 1> nests as deep as allowed,
// that of C<limit> one level more, which is reported with the constant replaced last.
TEST_F(ScannerTest, ConstantsNestUpToTheLimitWithoutAReport) {
    // C<top> down to C0 are top + 1 replacements, here exactly MAX_NESTING.
    const uint32_t top = Scanner::MAX_NESTING - 1;
    std::string tildes;
    for (uint32_t i = 0; i < top; ++i) tildes += "'~' ";
    EXPECT_EQ(Tokens(TildeChain(top)), "COMMAND:cmd " + tildes + "NUMBER:0 END:" + std::to_string(top + 2));
    EXPECT_EQ(Reports(), "");
}

TEST_F(ScannerTest, ConstantsNestedBeyondTheLimitAreReported) {
    const uint32_t top = Scanner::MAX_NESTING;
    std::string tildes;
    for (uint32_t i = 0; i < top; ++i) tildes += "'~' ";
    // The replacement beyond the limit is reported but still carried out, so C0 arrives as
    // NUMBER:0 and the tokens have the same shape as below the limit.
    EXPECT_EQ(Tokens(TildeChain(top)), "COMMAND:cmd " + tildes + "NUMBER:0 END:" + std::to_string(top + 2));
    const std::string line = std::to_string(top + 2);
    // Rebuilds the padding of "%-4ld" by hand, which works only while the line number has at most
    // four digits.
    EXPECT_EQ(Reports(), "Error - line " + line + std::string(4 - line.size(), ' ') + ": Possible circular macro 'C0'\n");
}

// The budget per line: a line of LINE_EXPANSIONS constants is replaced whole; on a longer
// line the replacement past the budget is reported and the constants after it stay names;
// the next line has its budget again.
TEST_F(ScannerTest, ReplacementsPerLineAreBounded) {
    std::string line = "cmd";
    std::string tokens = "COMMAND:cmd";
    for (uint32_t i = 0; i < Scanner::LINE_EXPANSIONS; ++i) {
        line += " ONE";
        tokens += " NUMBER:1";
    }
    // The second line has three names more than the budget: the first is replaced and reported,
    // the other two come out as SYMBOL without a further report.
    EXPECT_EQ(Tokens("#define ONE 1\n" + line + "\n" + line + " ONE ONE ONE\ncmd ONE\n"),
              tokens + " END:2 " + tokens + " NUMBER:1 SYMBOL SYMBOL END:3 COMMAND:cmd NUMBER:1 END:4");
    EXPECT_EQ(Reports(), "Error - line 3   : Possible circular macro 'ONE'\n");
}

// There are 31 replacements here, well over seventeen, but each A yields a number and the count
// starts again with the next token request.
TEST_F(ScannerTest, ManyConstantsInOneReplacementAreNotALoop) {
    std::string ones = "NUMBER:1";
    for (int i = 1; i < 30; ++i) ones += " ',' NUMBER:1";
    std::string many = "A";
    for (int i = 1; i < 30; ++i) many += ",A";
    EXPECT_EQ(Tokens("#define A 1\n#define MANY " + many + "\ncmd MANY\n"), "COMMAND:cmd " + ones + " END:3");
    EXPECT_EQ(Reports(), "");
}

TEST_F(ScannerTest, PushBackBeyondTheBufferStopsTheTranslation) {
    const std::string c(60, 'y');
    const std::string z(50, 'z');
    // Replacing B puts back 52 characters. Once C is taken from them, 51 are still waiting when
    // its 60 are pushed in front, 111 together. Neither text is too long alone; the sum is what
    // overflows.
    const std::string source = "#define C " + c + "\n#define B C " + z + "\nB\nnext\n";
    EXPECT_EQ(Tokens(source), "");
    EXPECT_TRUE(context.stopped);
    // The translation stops on the spot, so "next" is not scanned and no "<-" follows.
    EXPECT_EQ(Messages(), "-> main\nError - line 3   : Push-back buffer overflow\n");
    EXPECT_EQ(ReportCode(), SRC_ERR_SCANNER);
}

TEST_F(ScannerTest, PushBackUpToTheBufferIsScanned) {
    // Ninety characters is the longest text that fits in such a definition line; the length cases
    // below show 91 overflowing.
    const std::string c(90, 'y');
    EXPECT_EQ(Tokens("#define C " + c + "\ncmd C\n"), "COMMAND:cmd SYMBOL END:2");
    EXPECT_FALSE(context.stopped);
}

// Words of every length up to 89, each followed by a replacement, over far more text than
// the scanner buffers at once: matches and replaced text land at every place of its window.
TEST_F(ScannerTest, LongSourcesScanTheSameAtEveryPlaceOfTheBuffer) {
    std::string source = "#define TWO 1 , 2\n";
    std::string expected;
    for (int32_t i = 0; i < 600; ++i) {
        const std::string word = "w" + std::string(static_cast<size_t>(i % 89), 'x');
        source += word + std::string(static_cast<size_t>(i % 7), ' ') + "\tTWO ; note\n";
        expected += (i > 0 ? " COMMAND:" : "COMMAND:") + word + " NUMBER:1 ',' NUMBER:2 END:" + std::to_string(i + 2);
    }
    EXPECT_EQ(Tokens(source), expected);
    EXPECT_EQ(Reports(), "");
}

struct LengthCase {
    std::string source;
    bool overflows;
};

// Rows differ mainly in length, so the size and the first ten characters are enough to tell them
// apart.
void PrintTo(const LengthCase& row, std::ostream* out) {
    *out << row.source.size() << " characters " << Visible(row.source.substr(0, 10));
}

class ScannerMatchLimit : public ScannerTest, public ::testing::WithParamInterface<LengthCase> {};

// A match holds at most 99 characters plus the one that ends it.
TEST_P(ScannerMatchLimit, StopsWithTokenBufferOverflow) {
    // The appended line end closes the match under test, and "after" shows whether the scanner
    // carried on behind it.
    const std::string tokens = Tokens(GetParam().source + "\nafter\n");
    if (GetParam().overflows) {
        EXPECT_EQ(tokens, "");
        EXPECT_TRUE(context.stopped);
        EXPECT_EQ(Messages(), "-> main\nError - line 1   : Token buffer overflow\n");
    } else {
        EXPECT_NE(tokens.find("COMMAND:after"), std::string::npos) << tokens;
        EXPECT_FALSE(context.stopped);
        EXPECT_EQ(Reports(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ScannerMatchLimit, ::testing::Values(
    LengthCase{";" + std::string(97, 'c'), false},
    LengthCase{";" + std::string(98, 'c'), false},
    LengthCase{";" + std::string(99, 'c'), true},
    LengthCase{";" + std::string(119, 'c'), true},
    LengthCase{std::string(99, 'n'), false},
    LengthCase{std::string(100, 'n'), true},
    LengthCase{"#define X " + std::string(90, 'd'), false},
    LengthCase{"#define X " + std::string(91, 'd'), true},
    // What a longer match could still take is read, and counts against the buffer too: the
    // blanks and name of a line start that might be a label, the quoted name of an include
    // that goes on over its line end.
    LengthCase{std::string(95, ' ') + "name", false},
    LengthCase{std::string(96, ' ') + "name", true},
    LengthCase{"#include \"x\n" + std::string(95, 'y'), true}));

TEST_F(ScannerTest, StoppedScannerAnswersEndAtOnce) {
    // Used only to set context.stopped through a real overflow; the second scanner below shares
    // that context.
    Tokens(";" + std::string(120, 'c') + "\ncmd\n");
    ASSERT_TRUE(context.stopped);
    const std::string before = Messages();
    CMemoryReader reader;
    reader.Open("cmd\n");
    Scanner scanner(context, &reader, &writer);
    EXPECT_EQ(scanner.NextToken(), 0);
    // Nothing was read and no source-entered line was added, so the flag is checked before the
    // reader is touched.
    EXPECT_EQ(reader.Position(), 0);
    EXPECT_EQ(Messages(), before);
}

TEST_F(ScannerTest, EndOfInputInsideACommentIsReported) {
    EXPECT_EQ(Tokens("cmd /* never\nclosed"), "COMMAND:cmd END:2");
    EXPECT_EQ(Reports(), "Error - line 2   : end of file in comment\n");
    EXPECT_EQ(ReportCode(), SRC_ERR_SCANNER);
}

TEST_F(ScannerTest, InactiveLinesOnlyCountLinesAndConditionals) {
    EXPECT_EQ(Tokens("#ifdef NOPE\ncmd = ` /* \n#define Y 1\n#bogus\ntask 1\nlbl:\n#endif\nok\n"), "COMMAND:ok END:8");
    EXPECT_EQ(Reports(), "");
    EXPECT_EQ(Find("Y"), nullptr);
    EXPECT_EQ(Find("lbl"), nullptr);
    EXPECT_EQ(context.mode, MODE_OUTSIDE);
}

TEST_F(ScannerTest, LoneMarkerLineGoesToTheWriterAndTheNextLineIsADirective) {
    EXPECT_EQ(Tokens("#\ndefine X 7\ncmd X\n"), "COMMAND:cmd NUMBER:7 END:3");
    EXPECT_EQ(writer.text, "\n");
    EXPECT_EQ(Reports(), "");
}

TEST_F(ScannerTest, ModeFollowsTheBlockKeywords) {
    CMemoryReader reader;
    reader.SetName("main");
    reader.Open("task 1\nendt\n");
    // Stepped by hand because Drain would show only the mode left at the end. The mode has already
    // changed when the keyword is returned, so the caller sees the new mode together with the
    // token.
    Scanner scanner(context, &reader, &writer);
    EXPECT_EQ(scanner.NextToken(), TOK_TASK);
    EXPECT_EQ(context.mode, MODE_IN_BLOCK);
    EXPECT_EQ(scanner.NextToken(), TOK_NUMBER);
    EXPECT_EQ(scanner.NextToken(), TOK_ENDT);
    EXPECT_EQ(context.mode, MODE_OUTSIDE);
}

TEST_F(ScannerTest, ReadsOneByteAtATimeAndStopsAtTheEnd) {
    RecordingReader reader("cmd X, 0xff ; note\n/* a\nb */ task");
    Scanner scanner(context, &reader, &writer);
    EXPECT_EQ(Drain(scanner), "COMMAND:cmd SYMBOL ',' NUMBER:255 END:1 TASK:3");
    EXPECT_EQ(reader.largest, 1u);
    // Drain asks for one more token after the end, yet the reader was asked only once there: the
    // scanner remembers the end and does not read again.
    EXPECT_EQ(reader.readsAtEnd, 1);
    EXPECT_EQ(Messages(), "-> recorded\n<-\n");
}

TEST_F(ScannerTest, ErrorAddsPrefixAndLineEndOnlyWhereMissing) {
    CMemoryReader reader;
    reader.Open("");
    // No token is requested, so no source-entered line appears and the list holds just the three
    // errors. The line counter starts at 1.
    Scanner scanner(context, &reader, &writer);
    scanner.Error("Syntax error");
    scanner.line = 42;
    scanner.Error("Parser stack %s\n", "overflow");
    scanner.line = 0;
    scanner.Error("no line");
    EXPECT_EQ(Messages(), "Error - line 1   : Syntax error\nError - line 42  : Parser stack overflow\nno line\n");
    for (const _bcl* record = messages; record != nullptr; record = record->next) {
        EXPECT_EQ(record->id, SRC_ERR_SCANNER);
        EXPECT_EQ(record->kind, BCL_MESSAGE);
    }
}

}  // namespace
