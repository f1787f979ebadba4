// Symbols in the symbol table: creation, long names, removal of labels, final release.
#include "symbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class SymbolsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(m_table, nullptr); }
    void TearDown() override { DestroySymbols(m_table); }
    SymbolTable* m_table = CreateSymbols();
};

TEST_F(SymbolsTest, NewSymbolIsFreshWithItsOwnCopyOfText) {
    char text[] = "5 ";
    Symbol* symbol = FindOrCreate(m_table, "SPEED", text);
    ASSERT_NE(symbol, nullptr);
    EXPECT_NE(symbol->text, text);
    text[0] = '7';
    EXPECT_STREQ(symbol->text, "5 ");
    EXPECT_EQ(symbol->value, -1);
    EXPECT_EQ(symbol->flags, SYM_FRESH);
    EXPECT_EQ(LookupSymbol(m_table, "SPEED"), symbol);

    Symbol* label = FindOrCreate(m_table, "loop", nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, nullptr);
}

TEST_F(SymbolsTest, ExistingSymbolIsReturnedUnchanged) {
    Symbol* first = FindOrCreate(m_table, "X", "1");
    ASSERT_NE(first, nullptr);
    first->flags = SYM_MACRO;
    first->line = 3;
    Symbol* again = FindOrCreate(m_table, "X", "2");
    EXPECT_EQ(again, first);
    EXPECT_STREQ(again->text, "1");
    EXPECT_EQ(again->flags, SYM_MACRO);
    EXPECT_EQ(again->line, 3);
}

TEST_F(SymbolsTest, NamesEqualInFirst56CharactersAreOneSymbol) {
    const std::string stem(56, 'n');
    const std::string first = stem + "a";
    const std::string second = stem + "bcd";
    Symbol* symbol = FindOrCreate(m_table, first.c_str(), "1");
    EXPECT_EQ(FindOrCreate(m_table, second.c_str(), "2"), symbol);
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
        Symbol* symbol = FindOrCreate(m_table, row.name, "t");
        ASSERT_NE(symbol, nullptr);
        symbol->flags = row.flags;
    }
    RemoveLabels(m_table);
    for (const Row& row : rows) {
        EXPECT_EQ(LookupSymbol(m_table, row.name) != nullptr, row.stays) << row.name;
    }
    // A label of the next block starts afresh.
    Symbol* next = FindOrCreate(m_table, "referenced", nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->flags, SYM_FRESH);
    EXPECT_EQ(next->value, -1);
}

TEST_F(SymbolsTest, SetSymbolTextReplacesTheCopy) {
    Symbol* symbol = FindOrCreate(m_table, "X", "1");
    ASSERT_NE(symbol, nullptr);
    ASSERT_TRUE(SetSymbolText(symbol, "22"));
    EXPECT_STREQ(symbol->text, "22");
    ASSERT_TRUE(SetSymbolText(symbol, nullptr));
    EXPECT_EQ(symbol->text, nullptr);
}

// Statements of the open block may still point at a retired constant: it stays readable
// until the block ends, while its name is free at once.
TEST_F(SymbolsTest, RetiredSymbolOutlivesItsNameUntilTheBlockEnds) {
    Symbol* first = FindOrCreate(m_table, "X", "1");
    ASSERT_NE(first, nullptr);
    first->flags = SYM_MACRO;
    RetireSymbol(m_table, first);
    EXPECT_EQ(LookupSymbol(m_table, "X"), nullptr);

    Symbol* second = FindOrCreate(m_table, "X", "2");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->flags, SYM_FRESH);
    second->flags = SYM_MACRO;
    EXPECT_STREQ(first->text, "1");
    EXPECT_EQ(first->flags, SYM_MACRO);
    RemoveLabels(m_table);
    EXPECT_EQ(LookupSymbol(m_table, "X"), second);
}

// A block end looks only at what was made or retired since the one before, so what an
// earlier block end kept must still be found and handled correctly later: a constant kept
// then and retired afterwards, a label made after it, a label redefined as a constant.
TEST_F(SymbolsTest, LaterBlockEndsStillSeeWhatIsMadeOrRetiredAfterAnEarlierOne) {
    Symbol* kept = FindOrCreate(m_table, "KEPT", "1");
    Symbol* gone = FindOrCreate(m_table, "GONE", "2");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    kept->flags = gone->flags = SYM_MACRO;
    RemoveLabels(m_table);

    RetireSymbol(m_table, gone);
    Symbol* label = FindOrCreate(m_table, "lbl", nullptr);
    Symbol* turned = FindOrCreate(m_table, "turned", nullptr);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(turned, nullptr);
    label->flags = SYM_LABEL | SYM_ADDRESS;
    turned->flags = SYM_MACRO;  // #define of a label
    kept->flags |= SYM_ADDRESS;  // the constant used as a label name
    RemoveLabels(m_table);

    EXPECT_EQ(LookupSymbol(m_table, "KEPT"), kept);
    EXPECT_EQ(LookupSymbol(m_table, "turned"), turned);
    EXPECT_EQ(LookupSymbol(m_table, "GONE"), nullptr);
    EXPECT_EQ(LookupSymbol(m_table, "lbl"), nullptr);
    Symbol* again = FindOrCreate(m_table, "lbl", nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->flags, SYM_FRESH);
}

// Names of 56 characters and more are removed by the key the table compares.
TEST_F(SymbolsTest, LongLabelNamesLeaveAtTheBlockEnd) {
    const std::string name(70, 'l');
    Symbol* label = FindOrCreate(m_table, name.c_str(), nullptr);
    ASSERT_NE(label, nullptr);
    label->flags = SYM_LABEL;
    RemoveLabels(m_table);
    EXPECT_EQ(LookupSymbol(m_table, name.c_str()), nullptr);
}

}  // namespace
