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
    HashTable* table_ = HashTable::Create(SYMBOL_BUCKETS);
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
    EXPECT_EQ(table_->Lookup("SPEED", -1), symbol);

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
        EXPECT_EQ(table_->Lookup(row.name, -1) != nullptr, row.stays) << row.name;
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

TEST_F(SymbolsTest, UndefinedNameRemovedAndReleased) {
    Symbol* symbol = FindOrCreate(table_, "GONE", "1");
    ASSERT_NE(symbol, nullptr);
    ASSERT_EQ(table_->Remove("GONE"), HASH_OK);
    ReleaseSymbol(symbol);
    EXPECT_EQ(table_->Lookup("GONE", -1), nullptr);
}

// Statements may still point at a retired constant; DestroySymbols releases it at the end.
TEST_F(SymbolsTest, RetiredSymbolOutlivesItsNameAndLabelRemoval) {
    Symbol* first = FindOrCreate(table_, "X", "1");
    ASSERT_NE(first, nullptr);
    first->flags = SYM_MACRO;
    ASSERT_TRUE(RetireSymbol(table_, "X", first));
    EXPECT_EQ(table_->Lookup("X", -1), nullptr);

    Symbol* second = FindOrCreate(table_, "X", "2");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->flags, SYM_FRESH);
    second->flags = SYM_MACRO;
    ASSERT_TRUE(RetireSymbol(table_, "X", second));

    RemoveLabels(table_);
    EXPECT_EQ(first->flags, SYM_MACRO);
    EXPECT_STREQ(first->text, "1");
    EXPECT_STREQ(second->text, "2");
    EXPECT_EQ(table_->Lookup("X", -1), nullptr);
}

}  // namespace
