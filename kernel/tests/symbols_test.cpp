// Symbols in the symbol table: creation, long names, removal of labels, final release.
#include "symbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class SymbolsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(table_, nullptr); }
    void TearDown() override { DestroySymbols(table_); }
    SymbolTable* table_ = CreateSymbols();
};

TEST_F(SymbolsTest, NewSymbolIsFreshWithItsOwnCopyOfText) {
    char text[] = "5 ";
    Symbol* symbol = FindOrCreate(table_, "SPEED", text);
    ASSERT_NE(symbol, nullptr);
    EXPECT_NE(symbol->text, text);
    text[0] = '7';
    EXPECT_STREQ(symbol->text, "5 ");
    EXPECT_EQ(symbol->value, -1);
    EXPECT_EQ(symbol->flags, SYM_FRESH);
    EXPECT_EQ(LookupSymbol(table_, "SPEED"), symbol);

    Symbol* label = FindOrCreate(table_, "loop", nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, nullptr);
}

TEST_F(SymbolsTest, ExistingSymbolIsReturnedUnchanged) {
    Symbol* first = FindOrCreate(table_, "X", "1");
    ASSERT_NE(first, nullptr);
    first->flags = SYM_MACRO;
    first->line = 3;
    Symbol* again = FindOrCreate(table_, "X", "2");
    EXPECT_EQ(again, first);
    EXPECT_STREQ(again->text, "1");
    EXPECT_EQ(again->flags, SYM_MACRO);
    EXPECT_EQ(again->line, 3);
}

TEST_F(SymbolsTest, NamesEqualInFirst56CharactersAreOneSymbol) {
    const std::string stem(56, 'n');
    const std::string first = stem + "a";
    const std::string second = stem + "bcd";
    Symbol* symbol = FindOrCreate(table_, first.c_str(), "1");
    EXPECT_EQ(FindOrCreate(table_, second.c_str(), "2"), symbol);
    EXPECT_STREQ(symbol->text, "1");
}

TEST_F(SymbolsTest, RemoveLabelsKeepsOnlyConstants) {
    struct Row {
        const char* name;
        uint32_t flags;
        bool stays;
    };
    const Row rows[] = {
        {"constant", SYM_MACRO, true},
        {"beginning", SYM_LABEL, false},
        {"defined", SYM_LABEL | SYM_ADDRESS, false},
        {"referenced", SYM_LABEL | SYM_FORWARD, false},
        {"late", SYM_LABEL | SYM_ADDRESS | SYM_FORWARD, false},
        {"misused", SYM_MACRO | SYM_ADDRESS, true},
        {"fresh", SYM_FRESH, true},
    };
    for (const Row& row : rows) {
        Symbol* symbol = FindOrCreate(table_, row.name, "t");
        ASSERT_NE(symbol, nullptr);
        symbol->flags = row.flags;
    }
    RemoveLabels(table_);
    for (const Row& row : rows) {
        EXPECT_EQ(LookupSymbol(table_, row.name) != nullptr, row.stays) << row.name;
    }
    // A label of the next block starts afresh.
    Symbol* next = FindOrCreate(table_, "referenced", nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->flags, SYM_FRESH);
    EXPECT_EQ(next->value, -1);
}

TEST_F(SymbolsTest, SetSymbolTextReplacesTheCopy) {
    Symbol* symbol = FindOrCreate(table_, "X", "1");
    ASSERT_NE(symbol, nullptr);
    ASSERT_TRUE(SetSymbolText(symbol, "22"));
    EXPECT_STREQ(symbol->text, "22");
    ASSERT_TRUE(SetSymbolText(symbol, nullptr));
    EXPECT_EQ(symbol->text, nullptr);
}

// Statements of the open block may still point at a retired constant: it stays readable
// until the block ends, while its name is free at once.
TEST_F(SymbolsTest, RetiredSymbolOutlivesItsNameUntilTheBlockEnds) {
    Symbol* first = FindOrCreate(table_, "X", "1");
    ASSERT_NE(first, nullptr);
    first->flags = SYM_MACRO;
    RetireSymbol(table_, first);
    EXPECT_EQ(LookupSymbol(table_, "X"), nullptr);

    Symbol* second = FindOrCreate(table_, "X", "2");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->flags, SYM_FRESH);
    second->flags = SYM_MACRO;
    EXPECT_STREQ(first->text, "1");
    EXPECT_EQ(first->flags, SYM_MACRO);
    RemoveLabels(table_);
    EXPECT_EQ(LookupSymbol(table_, "X"), second);
}

// A block end looks only at what was made or retired since the one before, so what an
// earlier block end kept must still be found and handled correctly later: a constant kept
// then and retired afterwards, a label made after it, a label redefined as a constant.
TEST_F(SymbolsTest, LaterBlockEndsStillSeeWhatIsMadeOrRetiredAfterAnEarlierOne) {
    Symbol* kept = FindOrCreate(table_, "KEPT", "1");
    Symbol* gone = FindOrCreate(table_, "GONE", "2");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    kept->flags = gone->flags = SYM_MACRO;
    RemoveLabels(table_);

    RetireSymbol(table_, gone);
    Symbol* label = FindOrCreate(table_, "lbl", nullptr);
    Symbol* turned = FindOrCreate(table_, "turned", nullptr);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(turned, nullptr);
    label->flags = SYM_LABEL | SYM_ADDRESS;
    turned->flags = SYM_MACRO;  // #define of a label
    kept->flags |= SYM_ADDRESS;  // the constant used as a label name
    RemoveLabels(table_);

    EXPECT_EQ(LookupSymbol(table_, "KEPT"), kept);
    EXPECT_EQ(LookupSymbol(table_, "turned"), turned);
    EXPECT_EQ(LookupSymbol(table_, "GONE"), nullptr);
    EXPECT_EQ(LookupSymbol(table_, "lbl"), nullptr);
    Symbol* again = FindOrCreate(table_, "lbl", nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->flags, SYM_FRESH);
}

// Names of 56 characters and more are removed by the key the table compares.
TEST_F(SymbolsTest, LongLabelNamesLeaveAtTheBlockEnd) {
    const std::string name(70, 'l');
    Symbol* label = FindOrCreate(table_, name.c_str(), nullptr);
    ASSERT_NE(label, nullptr);
    label->flags = SYM_LABEL;
    RemoveLabels(table_);
    EXPECT_EQ(LookupSymbol(table_, name.c_str()), nullptr);
}

}  // namespace
