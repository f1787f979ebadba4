// Messages of a translation: record kinds by severity, whole texts, order of arrival.
#include <gtest/gtest.h>

#include <string>

#include "context.h"
#include "messages.h"

namespace {

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override { m_context.messages = &m_list; }
    void TearDown() override { free_bytecodelist(m_list); }

    _bcl* At(int index) const {
        _bcl* record = m_list;
        while (index-- > 0 && record != nullptr) {
            record = record->next;
        }
        return record;
    }

    _bcl* m_list = nullptr;
    AssemblyContext m_context;
};

TEST_F(MessagesTest, KindFollowsBit31AndRecordsArriveInOrder) {
    struct Row {
        int32_t code;
        int32_t kind;
    };
    const Row rows[] = {
        {0, BCL_INFO},
        {SRC_WARN_REDEFINED, BCL_MESSAGE},
        {SRC_ERR_LABEL, BCL_MESSAGE},
        {Code(0x21010005), BCL_INFO},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(AddMessage(m_context, row.code, "Warning - line %-4ld: %s\n", 7L, "x"));
    }
    for (int i = 0; i < 4; ++i) {
        const _bcl* record = At(i);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->kind, rows[i].kind) << i;
        EXPECT_EQ(record->id, rows[i].code) << i;
        EXPECT_STREQ(reinterpret_cast<const char*>(record->data), "Warning - line 7   : x\n");
        EXPECT_EQ(record->size, 24u);
        EXPECT_EQ(record->calls, 0u);
        EXPECT_EQ(record->replySize, 0);
    }
    EXPECT_EQ(At(4), nullptr);
    EXPECT_FALSE(m_context.stopped);
}

TEST_F(MessagesTest, CompleteTextIsNeverUsedAsFormat) {
    ASSERT_TRUE(AddMessageText(m_context, 0, "   -> 100%s.asm\n"));
    EXPECT_STREQ(reinterpret_cast<const char*>(m_list->data), "   -> 100%s.asm\n");
    EXPECT_EQ(m_list->kind, BCL_INFO);
}

TEST_F(MessagesTest, TextLongerThan255CharactersIsKeptWhole) {
    const std::string name(300, 'n');
    ASSERT_TRUE(AddMessage(m_context, SRC_ERR_SCANNER, "Error - line %-4ld: Cannot open '%s'\n", 12L,
                           name.c_str()));
    const std::string expected = "Error - line 12  : Cannot open '" + name + "'\n";
    EXPECT_EQ(reinterpret_cast<const char*>(m_list->data), expected);
    EXPECT_EQ(m_list->size, expected.size() + 1);
}

// Warnings and information do not count towards the limit; the error that reaches it is
// followed by the stop message, and nothing is added after that.
TEST_F(MessagesTest, AssemblyStopsAfterTheLastErrorAllowed) {
    ASSERT_TRUE(AddMessageText(m_context, SRC_WARN_REDEFINED, "warning\n"));
    ASSERT_TRUE(AddMessageText(m_context, 0, "info\n"));
    for (uint32_t i = 0; i + 1 < MAX_ERROR_MESSAGES; ++i) {
        ASSERT_TRUE(AddMessageText(m_context, SRC_ERR_UNRECOGNISED, "error\n"));
    }
    EXPECT_FALSE(m_context.stopped);
    ASSERT_TRUE(AddMessageText(m_context, SRC_ERR_LABEL, "last error\n"));
    EXPECT_TRUE(m_context.stopped);
    EXPECT_FALSE(AddMessageText(m_context, 0, "<-\n"));

    const uint32_t last = MAX_ERROR_MESSAGES + 2;
    EXPECT_STREQ(reinterpret_cast<const char*>(At(last - 1)->data), "last error\n");
    ASSERT_NE(At(last), nullptr);
    EXPECT_EQ(At(last)->id, SRC_ERR_SCANNER);
    EXPECT_EQ(reinterpret_cast<const char*>(At(last)->data),
              "Error: Assembly stopped after " + std::to_string(MAX_ERROR_MESSAGES) + " errors\n");
    EXPECT_EQ(At(last + 1), nullptr);
}

}  // namespace
