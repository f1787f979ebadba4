// The shared download step: what each reply means, and where a download stops.
#include "brick_download.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// One record with its own command and reply bytes; replyReceived is the reply's size.
struct Record {
    // The raw pointers are taken from the members after the move, so record points at storage this
    // object owns. They refer to this very object, which is why the tests build each Record in
    // place and do not copy it.
    Record(std::vector<unsigned char> commandBytes, std::vector<unsigned char> replyBytes, uint32_t expected)
        : command(std::move(commandBytes)), reply(std::move(replyBytes)) {
        record.command = command.data();
        record.commandLength = static_cast<uint32_t>(command.size());
        record.reply = reply.data();
        record.replyCapacity = static_cast<uint32_t>(reply.size());
        // Counts the reply as fully arrived, so CheckReply can be tried without a session: the
        // bytes {0xDA, 0} give a capacity and a received size of 2.
        record.replyReceived = record.replyCapacity;
        record.replyExpected = expected;
    }
    std::vector<unsigned char> command;
    std::vector<unsigned char> reply;
    KRN_COMMANDRECORD record;
};

const std::vector<unsigned char> kHeader = {0x25, 0x00, 0x03, 0x00, 0x02, 0x00};  // task 3
// An accepted reply starts with the complement of the command's first byte: 0xBA for this 0x45,
// 0xDA for the 0x25 of the header.
const std::vector<unsigned char> kChunk = {0x45, 0x00, 0x00, 0x02, 0x00, 1, 2, 3};

TEST(DownloadReply, EveryAnswerThatIsNotAnAcceptanceIsNamed) {
    struct Case {
        std::vector<unsigned char> command;
        std::vector<unsigned char> reply;
        ReplyCheck check;
        std::string text;
    };
    // Header and chunk need a zero status after the reply code; a byte behind it, such as 0x77,
    // does not matter. The ping passes on 0xEF alone although its record expects two bytes, so no
    // status is asked of it.
    const Case cases[] = {
        {kHeader, {0xDA, 0}, ReplyCheck::kAccepted, ""},
        {kChunk, {0xBA, 0, 0x77}, ReplyCheck::kAccepted, ""},
        {kHeader, {0xDA, 1}, ReplyCheck::kRefused, "Error: Not enough memory for task 3\n"},
        {kHeader, {0xDA, 2}, ReplyCheck::kRefused, "Error: Illegal identifier for task 3\n"},
        {kHeader, {0xDA, 4}, ReplyCheck::kRefused, "Error: Not enough memory for task 3\n"},
        {kHeader, {0xDA, 5}, ReplyCheck::kRefused, "Error: Already in download mode (task 3)\n"},
        {kChunk, {0xBA, 6}, ReplyCheck::kRefused, "Error: Not in download mode\n"},
        {kHeader, {0xDA, 7}, ReplyCheck::kRefused, "Error: Not in Power Mode (task 3)\n"},
        {kChunk, {0xBA, 8}, ReplyCheck::kRefused, "Error: Bad checksum in a chunk of task 3\n"},
        {kChunk, {0xBA, 9}, ReplyCheck::kRefused, "Error: Chunk out of sequence in task 3\n"},
        {kChunk, {0xBA, 10}, ReplyCheck::kRefused, "Error: Bad chunk length in task 3\n"},
        {kChunk, {0xBA, 11}, ReplyCheck::kRefused, "Error: Unknown download status 11 for task 3\n"},
        {kChunk, {0xBA, 255}, ReplyCheck::kRefused, "Error: Unknown download status 255 for task 3\n"},
        {kChunk, {0xBA}, ReplyCheck::kNoStatus,
         "Error: No download status in the reply to a chunk of task 3\n"},
        {kHeader, {0x45, 0}, ReplyCheck::kWrongCode,
         "Error: Wrong reply code 0x45 to a download header of task 3\n"},
        {kChunk, {}, ReplyCheck::kNoReply, "Error: No reply to a download chunk of task 3\n"},
        {{0x10}, {0xEF}, ReplyCheck::kAccepted, ""},
        {{0x10}, {0x10}, ReplyCheck::kWrongCode, "Error: Wrong reply code 0x10 to ping\n"},
        {{0x10}, {}, ReplyCheck::kNoReply, "Error: No reply to ping\n"},
    };
    const BlockName task3{"task", 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Record r(c.command, c.reply, 2);
        // The constructor has left replyReceived at 0. Room is added because a record without a
        // reply buffer is a different case, tried in the next test; the pointer is taken again
        // because resize allocates new storage.
        if (c.reply.empty()) {
            r.reply.resize(2);  // room for a reply that did not come
            r.record.reply = r.reply.data();
            r.record.replyCapacity = 2;
        }
        EXPECT_EQ(CheckReply(r.record), c.check);
        EXPECT_EQ(RefusalText(r.record, task3, "ping"), c.text);
    }
}

TEST(DownloadReply, OnlyTheBytesInTheBufferCount) {
    // The second byte in the buffer is 0, the accepting status, so a check that went by the
    // capacity of 4 instead of replyReceived would accept this reply.
    Record longer({0x45, 0, 0, 0, 0, 0}, {0xBA, 0, 0, 0}, 2);
    longer.record.replyReceived = 1;  // the status byte did not arrive
    EXPECT_EQ(CheckReply(longer.record), ReplyCheck::kNoStatus);
    // A direct command that keeps no reply cannot be checked and is taken as sent.
    Record unkept({0x51, 0x01}, {}, 1);
    EXPECT_EQ(CheckReply(unkept.record), ReplyCheck::kAccepted);
    // A header never can: without its status it is not accepted.
    Record header(kHeader, {}, 2);
    EXPECT_EQ(CheckReply(header.record), ReplyCheck::kNoReply);
}

// A session that answers each record from a script of replies and results, and counts.
class ScriptedSession : public IKrnSession {
public:
    struct Answer {
        KRNRESULT result;
        std::vector<unsigned char> reply;
    };
    // Execute takes one answer from the front per call, so a script needs an entry for each record
    // the download is expected to send.
    std::deque<Answer> answers;
    int executed = 0;

    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    KRNRESULT Configure(int32_t, int32_t) override { return KRNOK; }
    KRNRESULT GetProtocol(IKrnProtocol**) override { return KRN_ERR_NOTIMPLEMENTED; }
    KRNRESULT FindFirstDevice(KrnDeviceInfo*) override { return KRN_ERR_NOTIMPLEMENTED; }
    KRNRESULT FindNextDevice(const KrnDeviceInfo*, KrnDeviceInfo*) override { return KRN_ERR_NOTIMPLEMENTED; }
    KRNRESULT OpenDevice(const KrnDeviceInfo*) override { return KRN_ERR_NOTIMPLEMENTED; }
    KRNRESULT CloseDevice() override { return KRN_ERR_NOTIMPLEMENTED; }
    // Fails like the other unscripted calls: the download has to go through Execute, one record at
    // a time, for the script to be followed.
    KRNRESULT ExecuteList(KRN_COMMANDRECORD*, int32_t*, int32_t) override { return KRN_ERR_NOTIMPLEMENTED; }
    KRNRESULT Execute(KRN_COMMANDRECORD* record, int32_t* out, int32_t) override {
        EXPECT_NE(out, nullptr) << "each exchange must be finished when Execute returns";
        ++executed;
        const Answer answer = answers.front();
        answers.pop_front();
        // A failed exchange leaves the record untouched. The copy takes its length from the
        // script, so a scripted reply has to fit the record's buffer: two bytes for header and
        // chunk, one for the ping.
        if (answer.result == KRNOK) {
            std::copy(answer.reply.begin(), answer.reply.end(), record->reply);
            record->replyReceived = static_cast<uint32_t>(answer.reply.size());
        }
        return answer.result;
    }
};

TEST(DownloadRecords, StopsAtTheFirstRecordThatFailsOrIsNotAccepted) {
    struct Case {
        const char* what;
        std::deque<ScriptedSession::Answer> answers;
        int executed;
        KRNRESULT result;
        int stoppedAt;  // -1: complete
    };
    // A refusal arrives with KRNOK from Execute and is turned into KRN_ERR_SENDCOMMAND, while a
    // failed exchange keeps the session's own result, here KRN_ERR_PROT_EXCEEDRETRIES.
    const Case cases[] = {
        {"all accepted", {{KRNOK, {0xDA, 0}}, {KRNOK, {0xBA, 0}}, {KRNOK, {0xEF}}}, 3, KRNOK, -1},
        {"header refused", {{KRNOK, {0xDA, 5}}}, 1, KRN_ERR_SENDCOMMAND, 0},
        {"chunk without status", {{KRNOK, {0xDA, 0}}, {KRNOK, {0xBA}}}, 2, KRN_ERR_SENDCOMMAND, 1},
        {"link gone", {{KRNOK, {0xDA, 0}}, {KRN_ERR_PROT_EXCEEDRETRIES, {}}}, 2, KRN_ERR_PROT_EXCEEDRETRIES, 1},
        {"ping answered wrongly", {{KRNOK, {0xDA, 0}}, {KRNOK, {0xBA, 0}}, {KRNOK, {0x00}}}, 3,
         KRN_ERR_SENDCOMMAND, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A deque keeps its elements in place when more are appended at the end, and the next
        // pointers below rely on fixed addresses.
        std::deque<Record> records;
        records.emplace_back(kHeader, std::vector<unsigned char>(2), 2);
        records.emplace_back(kChunk, std::vector<unsigned char>(2), 2);
        records.emplace_back(std::vector<unsigned char>{0x10}, std::vector<unsigned char>(1), 1);
        records[0].record.next = &records[1].record;
        records[1].record.next = &records[2].record;
        ScriptedSession session;
        session.answers = c.answers;
        const DownloadOutcome outcome = DownloadRecords(session, &records[0].record);
        EXPECT_EQ(session.executed, c.executed);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.stopped, c.stoppedAt < 0 ? nullptr : &records[static_cast<size_t>(c.stoppedAt)].record);
        EXPECT_EQ(outcome.Complete(), c.stoppedAt < 0);
        // The constructor set replyReceived to 2, 2 and 1, so a 0 here proves that the download
        // cleared it. With the header refused, executed is 1 and records 1 and 2 are checked;
        // after a complete download nothing is left to check.
        for (size_t i = static_cast<size_t>(c.executed); i < records.size(); ++i) {
            EXPECT_EQ(records[i].record.replyReceived, 0u) << "record " << i << " was not sent";
        }
    }
}

// What the brick holds of each block after a download that stopped where and how it did: a
// block is stored by its last chunk (or by the header of an empty block) and deleted by the
// delete commands; a refusal changes nothing, an exchange without a clear answer may have.
TEST(HeldBlocks, EachBlockByTheRecordsThatReachedTheBrick) {
    std::deque<Record> records;
    const auto add = [&records](std::vector<unsigned char> command) {
        records.emplace_back(std::move(command), std::vector<unsigned char>(2), 2);
        if (records.size() > 1) records[records.size() - 2].record.next = &records.back().record;
    };
    add({0x25, 0x00, 0x00, 0x00, 0x02, 0x00});  // 0: task 0
    add({0x45, 0x00, 0x00, 0x02, 0x00, 1, 2, 3});
    add({0x35, 0x00, 0x01, 0x00, 0x00, 0x00});  // 2: sub 1, empty: stored by its header
    add({0x25, 0x00, 0x01, 0x00, 0x04, 0x00});  // 3: task 1
    add({0x45, 0x01, 0x00, 0x02, 0x00, 1, 2, 3});
    add({0x45, 0x00, 0x00, 0x02, 0x00, 1, 2, 3});
    add({0x61, 0x00});                          // 6: deletes task 0
    add({0x25, 0x00, 0x02, 0x00, 0x02, 0x00});  // 7: task 2
    add({0x45, 0x00, 0x00, 0x02, 0x00, 1, 2, 3});
    add({0x40});                                // 9: deletes every task
    using enum BlockHeld;
    struct Case {
        int stoppedAt;  // -1: complete
        KRNRESULT result;
        ReplyCheck check;
        std::vector<BlockHeld> held;  // task 0, sub 1, task 1, task 2
    };
    const Case cases[] = {
        {-1, KRNOK, ReplyCheck::kAccepted, {kNo, kYes, kNo, kNo}},
        {0, KRN_ERR_SENDCOMMAND, ReplyCheck::kRefused, {kNo, kNo, kNo, kNo}},
        {1, KRN_ERR_PROT_EXCEEDRETRIES, ReplyCheck::kAccepted, {kMaybe, kNo, kNo, kNo}},
        {1, KRN_ERR_SENDCOMMAND, ReplyCheck::kRefused, {kNo, kNo, kNo, kNo}},
        {1, KRN_ERR_SENDCOMMAND, ReplyCheck::kNoReply, {kMaybe, kNo, kNo, kNo}},
        {2, KRN_ERR_RECV, ReplyCheck::kAccepted, {kYes, kMaybe, kNo, kNo}},
        {4, KRN_ERR_SENDCOMMAND, ReplyCheck::kRefused, {kYes, kYes, kNo, kNo}},
        {4, KRN_ERR_PROT_EXCEEDRETRIES, ReplyCheck::kAccepted, {kYes, kYes, kNo, kNo}},
        {5, KRN_ERR_SENDCOMMAND, ReplyCheck::kWrongCode, {kYes, kYes, kMaybe, kNo}},
        {6, KRN_ERR_PROT_EXCEEDRETRIES, ReplyCheck::kAccepted, {kMaybe, kYes, kYes, kNo}},
        {8, KRN_ERR_SENDCOMMAND, ReplyCheck::kRefused, {kNo, kYes, kYes, kNo}},
        {9, KRN_ERR_SENDCOMMAND, ReplyCheck::kNoReply, {kNo, kYes, kMaybe, kMaybe}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("stopped at " + std::to_string(c.stoppedAt) + ", check " + std::to_string(static_cast<int>(c.check)));
        DownloadOutcome outcome;
        outcome.result = c.result;
        outcome.check = c.check;
        outcome.stopped = c.stoppedAt < 0 ? nullptr : &records[static_cast<size_t>(c.stoppedAt)].record;
        const std::vector<HeldBlock> blocks = HeldBlocks(&records[0].record, outcome);
        ASSERT_EQ(blocks.size(), 4u);
        const std::pair<std::string, int> names[] = {{"task", 0}, {"sub", 1}, {"task", 1}, {"task", 2}};
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].name.kind, names[i].first);
            EXPECT_EQ(blocks[i].name.number, names[i].second);
            EXPECT_EQ(blocks[i].held, c.held[i]) << blocks[i].name.kind << " " << blocks[i].name.number;
        }
    }
}

}  // namespace
