// The listing of sent records and the download status reports, over hand-made records whose
// replies no brick would give: unknown opcodes, replies longer or shorter than expected.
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
    MemoryFile listing;
    MemoryFile reports;
    EXPECT_FALSE(console::WriteListing(records.First(), *pvimboblt, listing.Get(), reports.Get()));
    EXPECT_EQ(listing.Text(),
              "ping -> 0xEF\n"
              "-> 0x01, 0x02\n"
              "pollm -> 0x01, 0x02\n"
              "boot -> 0x5A\n"
              "remote -> \n");
    EXPECT_EQ(reports.Text(), "");
}

TEST(Listing, StatusBytesOfHeadersAndChunksAreReportedForTheCurrentBlock) {
    Records records;
    records.Add({0x25, 0x00, 0xFF, 0x00, 0x02, 0x00}, {0xDA, 7}, 2);  // task -1
    records.Add({0x45, 0x00, 0x00, 0x02, 0x00, 1, 2, 3}, {0xBA, 1}, 2);
    records.Add({0x35, 0x00, 0x02, 0x00, 0x01, 0x00}, {0xCA, 0}, 2);  // sub 2
    records.Add({0x45, 0x01, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 2}, 2);
    records.Add({0x45, 0x02, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 3}, 2);
    records.Add({0x45, 0x03, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 4}, 2);
    records.Add({0x45, 0x04, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 5}, 2);
    records.Add({0x45, 0x05, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 6}, 2);
    records.Add({0x45, 0x06, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 8}, 2);
    records.Add({0x45, 0x00, 0x00, 0x01, 0x00, 9, 9}, {0xBA, 255}, 2);
    records.Add({0x10}, {0xEF}, 1);
    MemoryFile listing;
    MemoryFile reports;
    EXPECT_TRUE(console::WriteListing(records.First(), *pvimboblt, listing.Get(), reports.Get()));
    EXPECT_EQ(reports.Text(),
              "Error: Not in Power Mode (task -1)\n"
              "Error: Not enough memory for task -1\n"
              "Error: Illegal identifier for sub 2\n"
              "Error: Not enough memory for sub 2\n"
              "Error: Not enough memory for sub 2\n"
              "Error: Already in download mode (sub 2)\n"
              "Error: Not in download mode\n");
    EXPECT_EQ(listing.Text(), "ping -> 0xEF\n");
}

TEST(Listing, ReportsWithoutAListingFileAndIgnoresStatusThatDidNotArrive) {
    Records records;
    records.Add({0x25, 0x00, 0x03, 0x00, 0x02, 0x00}, {0xDA, 7}, 2);
    records.Add({0x45, 0x00, 0x00, 0x02, 0x00, 1, 2, 3}, {0xBA}, 2);  // one byte only
    records.Add({0x10}, {0xEF}, 1);
    MemoryFile reports;
    EXPECT_TRUE(console::WriteListing(records.First(), *pvimboblt, nullptr, reports.Get()));
    EXPECT_EQ(reports.Text(), "Error: Not in Power Mode (task 3)\n");
}

TEST(Listing, AnEmptyListWritesNothing) {
    MemoryFile listing;
    MemoryFile reports;
    EXPECT_FALSE(console::WriteListing(nullptr, *pvimboblt, listing.Get(), reports.Get()));
    EXPECT_EQ(listing.Text(), "");
    EXPECT_EQ(reports.Text(), "");
}

}  // namespace
