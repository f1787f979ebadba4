// The language services on small sources: token classes and their places, blocks and their
// bytes, labels and constants across include files, messages placed in their files.
#include "lang.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "blt.h"

namespace {

using lang::Analysis;
using lang::TokenKind;

// Include files served from memory, as an editor serves the texts it holds open.
lang::Options Files(std::map<std::string, std::string> files) {
    lang::Options options;
    // The map moves into the lambda, so the options can be used after the argument is gone. Keys
    // must equal the requested path exactly, which is why the tests write "/src/defs.h" although
    // the source text says only "defs.h".
    options.readFile = [files = std::move(files)](const std::string& path) -> std::optional<std::string> {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    return options;
}

// The text of a location in its file.
std::string TextAt(const Analysis& a, const lang::Location& where) {
    // A file of -1 becomes a huge index, and at() then throws, so a location without a file fails
    // the test instead of reading outside the vector.
    const std::string& text = a.files.at(static_cast<size_t>(where.file)).text;
    return text.substr(lang::Offset(text, where.line, where.column), static_cast<size_t>(where.length));
}

// "kind:text" for every token of file 0, in order.
std::vector<std::string> Tokens(const Analysis& a, int32_t file = 0) {
    // Indexed by the numeric value of TokenKind, so the names must stay in the order of that enum.
    static const char* names[] = {"comment", "keyword", "mnemonic", "label", "labelref", "constant",
                                  "constref", "number", "operator", "directive", "include", "inactive",
                                  "unrecognised"};
    std::vector<std::string> out;
    for (const lang::Token& token : a.tokens) {
        if (token.where.file == file) out.push_back(std::string(names[static_cast<int>(token.kind)]) + ":" + TextAt(a, token.where));
    }
    return out;
}

TEST(LangTest, TokensCarryTheAssemblersClassesAndPlaces) {
    const std::string text =
        "#define SPEED 3 ; fast\n"
        "task 1\n"
        "top:  pwr 1, 2, SPEED   // full\n"
        "      jmp top\n"
        "endt\n"
        "/* a block\n"
        "   comment */ ping\n"
        "#ifdef NOTHING\n"
        "plays 2\n"
        "#endif\n"
        "x = 1\n";
    const Analysis a = lang::Analyse("/src/main.asm", text);
    // No token runs across a line end: the block comment gives its opening mark, then the rest of
    // each line separately. The value 3 in the #define gives no token, and the line under the
    // undefined NOTHING keeps its tokens, but as inactive.
    EXPECT_EQ(Tokens(a), (std::vector<std::string>{
                             "directive:#", "directive:define", "constant:SPEED", "comment:; fast",
                             "keyword:task", "number:1",
                             "label:top", "mnemonic:pwr", "number:1", "operator:,", "number:2", "operator:,",
                             "constref:SPEED", "comment:// full",
                             "mnemonic:jmp", "labelref:top",
                             "keyword:endt",
                             "comment:/*", "comment:a block", "comment:comment */", "mnemonic:ping",
                             "directive:#", "directive:ifdef", "constant:NOTHING",
                             "inactive:plays", "inactive:2",
                             "directive:#", "directive:endif",
                             "mnemonic:x", "unrecognised:=", "number:1"}))
        << "the last line: x is a command word, '=' no rule's, and 1 a parameter";
    // Places are line and byte column in the file's own text.
    const lang::Token& top = a.tokens[6];
    // Token 6 follows four tokens from the #define line and two from "task 1". Lines count from 0,
    // so the third line is 2.
    EXPECT_EQ(top.where.line, 2);
    EXPECT_EQ(top.where.column, 0);
    EXPECT_EQ(top.where.length, 3);
}

TEST(LangTest, BlocksAndStatementsHoldTheirBytesAddressesAndSizes) {
    const Analysis a = lang::Analyse("/src/main.asm",
                                     "sub 2\n"
                                     "  rets\n"
                                     "ends\n"
                                     "task 1\n"
                                     "  calls 2\n"
                                     "again: plays 3\n"
                                     "  jmp again\n"
                                     "endt\n"
                                     "pollm 0x12A, 1\n");
    // The pollm after endt stands outside task and sub, and forms a Command block of its own.
    ASSERT_EQ(a.blocks.size(), 3u);
    EXPECT_EQ(a.blocks[0].kind, lang::BlockKind::Subroutine);
    EXPECT_EQ(a.blocks[0].number, 2);
    EXPECT_EQ(a.blocks[1].kind, lang::BlockKind::Task);
    EXPECT_EQ(a.blocks[1].number, 1);
    // Three commands of two bytes each: calls at 0, plays at 2 and jmp at 4.
    EXPECT_EQ(a.blocks[1].size, 6);
    EXPECT_EQ(a.blocks[1].end.line, 7);
    EXPECT_EQ(a.blocks[2].kind, lang::BlockKind::Command);
    for (const lang::Block& block : a.blocks) EXPECT_TRUE(block.assembled);
    // The statements are rets, calls, plays, jmp and pollm. The words that open and close blocks
    // aren't counted, so index 3 is the jmp.
    ASSERT_EQ(a.statements.size(), 5u);
    EXPECT_EQ(a.statements[3].word, "jmp");
    EXPECT_EQ(a.statements[3].address, 4);
    // The distance runs from the parameter byte at address 5 to the label at 2, which is 3, and
    // 0x80 marks it as backwards: 0x83.
    EXPECT_EQ(a.statements[3].bytes, (std::vector<uint8_t>{0x27, 0x83}));  // back to again
    // The address 0x12A takes two bytes, low byte first, as 0x2A 0x01, and the last byte is the
    // count 1.
    EXPECT_EQ(a.statements[4].bytes, (std::vector<uint8_t>{0x63, 0x2A, 0x01, 0x01}));
    ASSERT_EQ(a.statements[4].parameters.size(), 2u);
    EXPECT_EQ(TextAt(a, a.statements[4].parameters[0]), "0x12A");
    EXPECT_EQ(TextAt(a, a.statements[4].parameters[1]), "1");
    EXPECT_EQ(std::string(pvimboblt->commands[a.statements[4].row]->name), "UploadRam");

    // Column 8 of "  jmp again" lies inside the operand, so the symbol is looked up from its use
    // and must lead to the definition one line above.
    const int32_t label = lang::SymbolAt(a, 0, 6, 8);
    ASSERT_GE(label, 0);
    EXPECT_EQ(a.symbols[label].name, "again");
    EXPECT_EQ(a.symbols[label].address, 2);
    EXPECT_EQ(a.symbols[label].definition.line, 5);
    // Only the jump counts as a reference; the definition is held apart.
    EXPECT_EQ(a.symbols[label].references.size(), 1u);
}

TEST(LangTest, LabelsBelongToTheirBlockAndAFailedBlockIsNotAssembled) {
    const Analysis a = lang::Analyse("/src/main.asm",
                                     "task 0\n"
                                     "l: plays 1\n"
                                     "endt\n"
                                     "task 1\n"
                                     "  jmp l\n"
                                     "endt\n");
    ASSERT_EQ(a.blocks.size(), 2u);
    EXPECT_TRUE(a.blocks[0].assembled);
    EXPECT_FALSE(a.blocks[1].assembled);
    // In "  jmp l" the label is at column 6, so column 7 is the position just after it, where an
    // editor's cursor stands once the word is typed. The lookup must still find it.
    const int32_t use = lang::SymbolAt(a, 0, 4, 7);
    ASSERT_GE(use, 0);
    // An undefined label still has a symbol, and a definition file of -1 is how that shows.
    EXPECT_EQ(a.symbols[use].definition.file, -1) << "task 1's l is not task 0's";
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0].text, "Parameter expression (1) ill-defined");
    EXPECT_EQ(TextAt(a, a.messages[0].where), "l");
}

TEST(LangTest, ConstantsAndMessagesFollowTheIncludeChain) {
    lang::Options options = Files({
        {"/src/defs.h", "#define LOW 1\n#define HIGH 7\n"},
        {"/src/twice.h", "plays 1\nbogus 3\n"},
    });
    const std::string text =
        "#include \"defs.h\"\n"
        "#include \"twice.h\"\n"
        "pwr LOW, 2, HIGH\n"
        "#include \"twice.h\"\n"
        "#define LOW 2\n";
    const Analysis a = lang::Analyse("/src/main.asm", text, options);
    // Each inclusion gets its own entry in order of entry, so twice.h appears as files 2 and 3
    // after the main text at 0 and defs.h at 1.
    ASSERT_EQ(a.files.size(), 4u);
    EXPECT_EQ(a.files[1].path, "/src/defs.h");
    EXPECT_EQ(a.files[2].path, "/src/twice.h");
    EXPECT_EQ(a.files[3].path, "/src/twice.h");
    EXPECT_EQ(a.files[3].includedFrom, 0);
    EXPECT_EQ(a.files[3].includedAt.line, 3);
    EXPECT_EQ(TextAt(a, a.files[3].includedAt), "\"twice.h\"");

    const int32_t low = lang::SymbolAt(a, 0, 2, 5);
    ASSERT_GE(low, 0);
    EXPECT_EQ(a.symbols[low].name, "LOW");
    // The use in "pwr LOW" comes before "#define LOW 2", so it belongs to the definition in defs.h
    // with the value 1.
    EXPECT_EQ(a.symbols[low].text, "1");
    EXPECT_EQ(a.symbols[low].definition.file, 1);
    EXPECT_EQ(a.symbols[low].definition.line, 0);

    // The unknown word of each copy of twice.h is reported there, and the redefinition here.
    ASSERT_EQ(a.messages.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        // The two copies of twice.h are files 2 and 3, hence 2 + i. The message's own line counts
        // from 1 and where.line from 0, so "bogus" is on 2 and 1 respectively.
        EXPECT_EQ(a.messages[i].source, 2 + i);
        EXPECT_EQ(a.messages[i].line, 2);
        EXPECT_EQ(a.messages[i].where.line, 1);
        EXPECT_EQ(TextAt(a, a.messages[i].where), "bogus");
        EXPECT_EQ(a.messages[i].text, "Unknown opcode - 'bogus'");
    }
    // Redefining LOW is a warning, placed on the name in the main text and not on the first
    // definition in defs.h.
    EXPECT_EQ(a.messages[2].severity, lang::Severity::Warning);
    EXPECT_EQ(a.messages[2].source, 0);
    EXPECT_EQ(TextAt(a, a.messages[2].where), "LOW");
}

TEST(LangTest, TheAutomaticIncludeStaysOutOfTheTextsPlaces) {
    lang::Options options = Files({{"/src/vimbodef.h", "#define SRC_CONST 2\n"}});
    options.autoInclude = true;
    const Analysis a = lang::Analyse("/src/main.asm", "setv 1, SRC_CONST, 5\nbad\n", options);
    ASSERT_EQ(a.files.size(), 2u);
    // No #include line in the text brought this file in, so there is no place to point to and the
    // file is -1.
    EXPECT_EQ(a.files[1].includedAt.file, -1);
    EXPECT_EQ(Tokens(a)[0], "mnemonic:setv");
    ASSERT_EQ(a.messages.size(), 1u);
    // "bad" is on the second line of the text, and the added include must not shift that number.
    EXPECT_EQ(a.messages[0].line, 2);
    EXPECT_EQ(a.messages[0].where.line, 1);
    // The third byte, 2, is SRC_CONST, which shows that vimbodef.h was read. The value 5 takes the
    // last two bytes, low byte first.
    EXPECT_EQ(a.statements[0].bytes, (std::vector<uint8_t>{0x14, 0x01, 0x02, 0x05, 0x00}));
}

TEST(LangTest, AnIncludeOfADeviceIsNotReadButCannotBeOpened) {
    // /dev/zero never reaches an end, so an analysis that tried to read it whole would not return.
    const Analysis a = lang::Analyse("/src/main.asm", "#include \"/dev/zero\"\nplays 1\n");
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_EQ(a.messages[0].text, "Cannot open '/dev/zero'");
    // /dev/null would read as an empty text, so the missing value is what tells a refusal from an
    // empty file.
    EXPECT_FALSE(lang::ReadSourceFile("/dev/null").has_value());
}

TEST(LangTest, LineDirectivesAndSyntaxErrorsArePlacedOnTheTextsLines) {
    const Analysis a = lang::Analyse("/src/main.asm",
                                     "#line 100\n"
                                     "plays 1,\n"
                                     "plays 99\n");
    ASSERT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(a.messages[0].text, "Syntax error");
    EXPECT_EQ(a.messages[0].line, 100);
    EXPECT_EQ(a.messages[0].where.line, 1);
    // A syntax error names no token, so its place has no length.
    EXPECT_EQ(a.messages[0].where.length, 0);
    EXPECT_EQ(a.messages[1].line, 101);
    EXPECT_EQ(TextAt(a, a.messages[1].where), "99");
}

TEST(LangTest, PlaceMessagesFollowsTheEnteredAndLeftMessages) {
    // The shape translate gives a source that includes a.h, which includes b.h.
    std::vector<std::string> texts = {"-> main.asm\n", "   -> a.h\n", "      -> b.h\n",
                                      "Error - line 3   : Syntax error\n", "Error - line 2   : Unknown opcode - 'x'\n",
                                      "      <-\n", "Warning - line 4   : Symbol \"A\" was not defined\n",
                                      "   <-\n", "Error: Unfinished conditional at EOF (1 pending)\n", "<-\n"};
    // Sized in full before the loop, because each record stores the address of the next one and a
    // growing vector would move them.
    std::vector<_bcl> records(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool info = texts[i].find("->") != std::string::npos || texts[i].find("<-") != std::string::npos;
        // The size counts the terminating zero, since PlaceMessages takes one off to get the
        // text's length. The records point into texts, which must stay unchanged until the check
        // is done.
        records[i] = {info ? BCL_INFO : BCL_MESSAGE, info ? 0 : -1, static_cast<uint32_t>(texts[i].size() + 1), 0, 0,
                      reinterpret_cast<unsigned char*>(texts[i].data()), i + 1 < texts.size() ? &records[i + 1] : nullptr};
    }
    const std::vector<lang::Message> placed = lang::PlaceMessages(records.data());
    ASSERT_EQ(placed.size(), 4u);
    // All three sources are open at this message, which would give 2, but "Syntax error" is one of
    // the parser's texts and is always put in source 0.
    EXPECT_EQ(placed[0].source, 0) << "the parser's line is the source's own";
    // The chain is the same as for the message before, but this isn't a parser text, so it goes to
    // the innermost source, b.h.
    EXPECT_EQ(placed[1].source, 2);
    EXPECT_EQ(placed[1].line, 2);
    // One "<-" has closed b.h, which leaves a.h, number 1, as the innermost.
    EXPECT_EQ(placed[2].source, 1);
    EXPECT_EQ(placed[2].severity, lang::Severity::Warning);
    EXPECT_EQ(placed[3].line, 0);
    EXPECT_EQ(placed[3].text, "Unfinished conditional at EOF (1 pending)");
}

TEST(LangTest, ACommentAtTheEndOfTheTextWithoutALineEndIsAComment) {
    EXPECT_EQ(Tokens(lang::Analyse("/src/main.asm", "plays 1\n; late")),
              (std::vector<std::string>{"mnemonic:plays", "number:1", "comment:; late"}));
}

TEST(LangTest, ATranslationPlacesItsMessagesAndMakesTheRestWhenAsked) {
    lang::Translation clean("/src/main.asm", "task 0\nplays 1\nendt\n");
    EXPECT_TRUE(clean.Messages().empty());
    EXPECT_EQ(clean.Files().size(), 1u);
    const Analysis& whole = clean.Result();
    EXPECT_EQ(Tokens(whole), (std::vector<std::string>{"keyword:task", "number:0", "mnemonic:plays", "number:1", "keyword:endt"}));
    EXPECT_TRUE(whole.blocks[0].assembled);

    lang::Translation broken("/src/main.asm", "task 0\nplays 1, 2\nendt\n");
    // plays takes one parameter, so the second makes the command fail. The message is placed on
    // the command word, not on the extra parameter.
    ASSERT_EQ(broken.Messages().size(), 1u);
    EXPECT_EQ(TextAt(broken.Result(), broken.Messages()[0].where), "plays");
    // Asking for the messages first must not cost the later result anything, so its token count is
    // compared with that of a direct analysis.
    EXPECT_EQ(broken.Result().tokens.size(), lang::Analyse("/src/main.asm", "task 0\nplays 1, 2\nendt\n").tokens.size());
}

TEST(LangTest, DescribeGivesEveryRowOfAMnemonic) {
    const std::vector<lang::RowInfo> setv = lang::Describe("setv");
    // The numbers in this test come from the command table and change with it. setv has a program
    // row and a direct row, in that order, and their first fields allow different maxima.
    ASSERT_EQ(setv.size(), 2u);
    EXPECT_EQ(setv[0].longName, "SetVar");
    EXPECT_EQ(setv[0].modes, BLT_MODE_PROGRAM);
    EXPECT_EQ(setv[1].modes, BLT_MODE_DIRECT);
    ASSERT_EQ(setv[0].fields.size(), 3u);
    EXPECT_EQ(setv[0].fields[0].ranges[0].max, 17);
    EXPECT_EQ(setv[1].fields[0].ranges[0].max, 9);
    EXPECT_TRUE(setv[0].fields[1].sourceSelector);
    EXPECT_EQ(setv[0].fields[2].ranges.size(), 14u);
    EXPECT_EQ(lang::Describe("pollm")[0].replySize, "1+B");
    EXPECT_TRUE(lang::Describe("jmp")[0].fields[0].relative);
    EXPECT_TRUE(lang::Describe("nothing").empty());
    // Counts distinct mnemonics, not rows, so the two rows of setv add one.
    EXPECT_EQ(lang::Mnemonics().size(), 66u);
    const std::vector<lang::SourceInfo> sources = lang::Sources();
    ASSERT_FALSE(sources.empty());
    // Sources ascend by number, so 0 comes first.
    EXPECT_EQ(sources[0].source, 0);
    EXPECT_EQ(sources[0].ranges, (std::vector<std::string>{"var_d", "var_i"}));
}

}  // namespace
