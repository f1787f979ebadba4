// The listing of sent records, the report of a refusal and the records not sent, over
// hand-made records whose replies no brick would give: unknown opcodes, replies longer or
// shorter than expected.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "blt.h"
#include "download.h"

namespace {

// A stream into memory, read back as text.
class MemoryFile {
public:
    MemoryFile() : m_file(open_memstream(&m_data, &m_size)) {}
    ~MemoryFile() {
        if (m_file) {
            std::fclose(m_file);
        }
        std::free(m_data);
    }
    FILE* Get() const { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    FILE* m_file;
};

// Records chained in order, each owning its command and reply bytes.
class Records {
public:
    void Add(std::vector<unsigned char> command, std::vector<unsigned char> reply,
             uint32_t expected) {
        m_commands.push_back(std::move(command));
        m_replies.push_back(std::move(reply));
        KRN_COMMANDRECORD& r = m_records.emplace_back();
        r.command = m_commands.back().data();
        r.commandLength = static_cast<uint32_t>(m_commands.back().size());
        r.reply = m_replies.back().data();
        r.replyCapacity = static_cast<uint32_t>(m_replies.back().size());
        r.replyReceived = r.replyCapacity;
        r.replyExpected = expected;
        if (m_records.size() > 1) {
            m_records[m_records.size() - 2].next = &r;
        }
    }
    const KRN_COMMANDRECORD* First() const { return m_records.empty() ? nullptr : &m_records[0]; }
    KRN_COMMANDRECORD& At(size_t i) { return m_records.at(i); }

private:
    std::deque<std::vector<unsigned char>> m_commands;
    std::deque<std::vector<unsigned char>> m_replies;
    std::deque<KRN_COMMANDRECORD> m_records;
};

TEST(Listing, OneLinePerCommandWithTheBytesThatAreTheBricks) {
    Records records;
    records.Add({0x10}, {0xEF}, 1);                          // ping, answered
    records.Add({0x01, 0x02}, {0x01, 0x02}, 2);              // not in the table
    records.Add({0x63, 0x2A, 0x01, 0x01}, {1, 2, 3, 4, 5}, 2);  // longer than expected
    records.Add({0xA5, 1, 2, 3, 4, 5}, {0x5A}, 26);          // shorter than expected
    records.Add({0xD2, 0x00, 0x01}, {}, 0);                  // no reply at all
    records.Add({0x25, 0x00, 0x01, 0x00, 0x01, 0x00}, {0xDA, 0}, 2);  // blocks are not listed
    records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 0}, 2);
    MemoryFile listing;
    MemoryFile reports;
    console::WriteListing(records.First(), {}, *pvimboblt, listing.Get(), reports.Get());
    EXPECT_EQ(listing.Text(),
              "ping -> 0xEF\n"
              "-> 0x01, 0x02\n"
              "pollm -> 0x01, 0x02\n"
              "boot -> 0x5A\n"
              "remote -> \n");
    EXPECT_EQ(reports.Text(), "");
}

// A download that stopped lists what was sent, reports what the brick said to the record it
// did not accept, and names every block and command after it as not sent.
TEST(Listing, ADownloadThatStoppedSaysWhatWasNotSent) {
    struct Case {
        const char* what;
        size_t stoppedAt;
        KRNRESULT result;
        std::string reports;
        std::string listing;
    };
    const std::string tail = "sub 2 -> not sent\n-> not sent\nplays -> not sent\n";
    const Case cases[] = {
        {"header refused", 1, KRN_ERR_SENDCOMMAND, "Error: Not in Power Mode (task -1)\n",
         "ping -> 0xEF\ntask -1 -> 2 chunks not sent\n" + tail},
        {"chunk refused", 2, KRN_ERR_SENDCOMMAND, "Error: Bad checksum in a chunk of task -1\n",
         "ping -> 0xEF\ntask -1 -> 1 chunk not sent\n" + tail},
        {"last chunk unanswered", 3, KRN_ERR_PROT_EXCEEDRETRIES, "", "ping -> 0xEF\n" + tail},
        {"direct command answered wrongly", 0, KRN_ERR_SENDCOMMAND,
         "Error: Wrong reply code 0x10 to ping\n",
         "ping -> 0x10\ntask -1 -> not sent\n" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply byte of the stopped record, else the good one.
        const auto reply = [&c](size_t record, unsigned char bad, unsigned char good) {
            return c.stoppedAt == record ? bad : good;
        };
        Records records;
        records.Add({0x10}, {reply(0, 0x10, 0xEF)}, 1);
        records.Add({0x25, 0x00, 0xFF, 0x00, 0x02, 0x00}, {0xDA, reply(1, 7, 0)}, 2);
        records.Add({0x45, 0x01, 0x00, 0x01, 0x00, 1, 1}, {0xBA, reply(2, 8, 0)}, 2);
        records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 2, 2}, {0xBA, 0}, 2);
        records.Add({0x35, 0x00, 0x02, 0x00, 0x01, 0x00}, {0xCA, 0}, 2);  // sub 2
        records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 0}, 2);
        records.Add({0x01, 0x02}, {0x01}, 1);                          // not in the table
        records.Add({0x51, 0x01}, {0xAE}, 1);
        KRN_COMMANDRECORD& stopped = records.At(c.stoppedAt);
        stopped.replyReceived = c.result == KRN_ERR_SENDCOMMAND ? stopped.replyCapacity : 0;
        DownloadOutcome outcome;
        outcome.result = c.result;
        outcome.stopped = &stopped;
        MemoryFile listing;
        MemoryFile reports;
        console::WriteListing(records.First(), outcome, *pvimboblt, listing.Get(), reports.Get());
        EXPECT_EQ(reports.Text(), c.reports);
        EXPECT_EQ(listing.Text(), c.listing);

        MemoryFile alone;
        console::WriteListing(records.First(), outcome, *pvimboblt, nullptr, alone.Get());
        EXPECT_EQ(alone.Text(), c.reports) << "reports also without a listing";
    }
}

// After a download that did not complete, one line per answer to "does the brick hold it",
// each block of the program in the order it was sent.
TEST(Listing, AFailedDownloadSaysWhichBlocksTheBrickHolds) {
    Records records;
    records.Add({0x35, 0x00, 0x02, 0x00, 0x01, 0x00}, {0xCA, 0}, 2);  // sub 2
    records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 0}, 2);
    records.Add({0x25, 0x00, 0x00, 0x00, 0x01, 0x00}, {0xDA, 0}, 2);  // task 0
    records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 9, 9}, {}, 2);         // its last chunk, unanswered
    records.Add({0x25, 0x00, 0x03, 0x00, 0x01, 0x00}, {}, 2);         // task 3, not sent
    records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 9, 9}, {}, 2);
    DownloadOutcome outcome;
    outcome.result = KRN_ERR_PROT_EXCEEDRETRIES;
    outcome.stopped = &records.At(3);
    MemoryFile reports;
    console::ReportHeldBlocks(records.First(), outcome, reports.Get());
    EXPECT_EQ(reports.Text(),
              "This program's blocks on the brick: sub 2\n"
              "This program's blocks not on the brick: task 3\n"
              "This program's blocks perhaps on the brick (the answer to their last record was lost): task 0\n");

    MemoryFile none;
    console::ReportHeldBlocks(nullptr, outcome, none.Get());
    EXPECT_EQ(none.Text(), "");
}

TEST(Listing, AnEmptyListWritesNothing) {
    MemoryFile listing;
    MemoryFile reports;
    console::WriteListing(nullptr, {}, *pvimboblt, listing.Get(), reports.Get());
    EXPECT_EQ(listing.Text(), "");
    EXPECT_EQ(reports.Text(), "");
}

}  // namespace
