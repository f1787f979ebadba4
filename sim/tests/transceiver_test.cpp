// The brick's end of the link: one execution per command, repeats answered from memory,
// NAKs for broken frames and for bursts it could not use, silence when off; in frames and in
// cells.
#include "sim/transceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(krn::FrameType type, uint8_t sequence, const Bytes& payload) {
    Bytes out;
    krn::EncodeFrame(type, sequence, payload, 2, out);
    return out;
}

// A resync ping as an open sends it, with its session number.
Bytes Resync(uint8_t sequence, uint32_t session = 0) {
    Bytes payload;
    krn::AppendSession(session, payload);
    payload.push_back(0x10);
    return Frame(krn::FrameType::kResync, sequence, payload);
}

Bytes Cells(uint8_t sequence, const Bytes& payload, bool resync = false, std::vector<uint8_t> only = {},
            uint32_t session = 0) {
    const auto cells = krn::FrameCells(session, sequence, resync, payload);
    std::vector<krn::Cell> sent;
    for (const krn::Cell& cell : cells) {
        if (only.empty() || std::ranges::find(only, cell.index) != only.end()) sent.push_back(cell);
    }
    Bytes out;
    krn::EncodeBurst(krn::kToBrickSync, sent, 2, out);
    return out;
}

// What the brick's burst of cells says: the reply's payload when it holds a whole one, and
// the NAK among its cells, if any.
struct CellAnswer {
    std::optional<Bytes> reply;
    std::optional<uint8_t> sequence;
    std::optional<krn::Cell> nak;
};

CellAnswer HeardCells(const Bytes& bytes) {
    krn::CellDecoder decoder(krn::kToHostSync);
    std::vector<krn::Cell> cells;
    decoder.Feed(bytes, cells);
    krn::CellAssembler assembler;
    CellAnswer answer;
    for (const krn::Cell& cell : cells) {
        if (cell.index == krn::kNakIndex) answer.nak = cell;
        else assembler.Add(cell);
    }
    Bytes payload;
    uint32_t session = 0;
    if (assembler.Decode(session, payload) == krn::CellAssembler::Result::kDecoded) {
        answer.reply = payload;
        answer.sequence = assembler.Head()->sequence;
    }
    return answer;
}

std::vector<krn::DecodedFrame> Heard(const Bytes& bytes) {
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    decoder.Feed(bytes, frames);
    return frames;
}

class TransceiverTest : public testing::Test {
protected:
    TransceiverTest() {
        link.SetLog([this](const std::string& line) { log.push_back(line); });
    }

    vimbo::sim::Brick brick;
    vimbo::sim::Transceiver link{brick, 2};
    std::vector<std::string> log;
};

TEST_F(TransceiverTest, ReplyCarriesTheCommandsSequence) {
    const auto frames = Heard(link.Receive(Frame(krn::FrameType::kCommand, 42, {0x10})));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 0x81);
    EXPECT_EQ(frames[0].sequence, 42);
    EXPECT_EQ(frames[0].payload, Bytes{0xEF});
    EXPECT_EQ(log, std::vector<std::string>{"cmd 2a ping: 10 -> ef"});
}

TEST_F(TransceiverTest, RepeatedCommandIsAnsweredButNotAppliedTwice) {
    const Bytes sound = Frame(krn::FrameType::kCommand, 7, {0x51, 0x02});
    const Bytes first = link.Receive(sound);
    const Bytes again = link.Receive(sound);
    EXPECT_EQ(first, again);
    EXPECT_EQ(brick.Sounds(), Bytes{2});
    // The same sequence number with other bytes is a new command.
    link.Receive(Frame(krn::FrameType::kCommand, 7, {0x51, 0x03}));
    EXPECT_EQ(brick.Sounds(), (Bytes{2, 3}));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].rfind("dup 07", 0), 0u) << log[1];
}

TEST_F(TransceiverTest, ResyncForgetsTheLastCommand) {
    const Bytes ping = {0x10};
    link.Receive(Frame(krn::FrameType::kCommand, 1, {0x51, 0x00}));
    link.Receive(Resync(1));
    link.Receive(Frame(krn::FrameType::kCommand, 1, {0x51, 0x00}));  // after resync: new
    EXPECT_EQ(brick.Sounds(), (Bytes{0, 0}));
    EXPECT_EQ(log[1].rfind("syn 01", 0), 0u) << log[1];
}

// A new session resyncs: the block an earlier session left half sent is dropped, so the next
// header is accepted and no chunk of the old block mixes with the new one.
TEST_F(TransceiverTest, ResyncEndsAnUnfinishedDownload) {
    link.Receive(Frame(krn::FrameType::kCommand, 1, {0x25, 0x00, 0x01, 0x00, 0x04, 0x00}));
    link.Receive(Frame(krn::FrameType::kCommand, 2, {0x45, 0x01, 0x00, 0x02, 0x00, 0x51, 0x01, 0x52}));
    ASSERT_TRUE(brick.Downloading());
    link.Receive(Resync(1));
    EXPECT_FALSE(brick.Downloading());
    EXPECT_FALSE(brick.Task(1).has_value());
    const auto header = Heard(link.Receive(Frame(krn::FrameType::kCommand, 2, {0x25, 0x00, 0x01, 0x00, 0x02, 0x00})));
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].payload, (Bytes{0xDA, 0x00}));
}

TEST_F(TransceiverTest, MisbehavingBrickAnswersWithoutCarryingOut) {
    link.SetAnswer(0x51, {0x00, 0x07});
    const auto frames = Heard(link.Receive(Frame(krn::FrameType::kCommand, 1, {0x51, 0x02})));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, (Bytes{0x00, 0x07}));
    EXPECT_TRUE(brick.Sounds().empty());
}

TEST_F(TransceiverTest, BrokenFrameGetsANakWithItsSequence) {
    Bytes frame = Frame(krn::FrameType::kCommand, 9, {0x51, 0x01});
    frame[frame.size() - 3] ^= 0x10;
    const auto frames = Heard(link.Receive(frame));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 0x82);
    EXPECT_EQ(frames[0].sequence, 9);
    EXPECT_TRUE(brick.Sounds().empty());
    EXPECT_EQ(log, std::vector<std::string>{"bad 09"});
}

TEST_F(TransceiverTest, OwnRepliesAndOtherTypesAreIgnored) {
    EXPECT_TRUE(link.Receive(Frame(krn::FrameType::kReply, 3, {0x10})).empty());
    EXPECT_TRUE(link.Receive(Frame(krn::FrameType::kNak, 3, {})).empty());
    EXPECT_EQ(brick.CommandCount(), 0u);
}

TEST_F(TransceiverTest, OffAfterAnsweringNCommands) {
    link.SetOffAfter(2);
    EXPECT_FALSE(link.Receive(Frame(krn::FrameType::kCommand, 1, {0x10})).empty());
    EXPECT_FALSE(link.Receive(Frame(krn::FrameType::kCommand, 1, {0x10})).empty());  // a repeat: not counted
    EXPECT_FALSE(link.Receive(Frame(krn::FrameType::kCommand, 2, {0x10})).empty());
    EXPECT_FALSE(brick.IsOn());
    EXPECT_TRUE(link.Receive(Frame(krn::FrameType::kCommand, 3, {0x10})).empty());
    EXPECT_EQ(log.back(), "off 03 ping: 10 ->");
}

TEST_F(TransceiverTest, PauseGivesUpAHalfFrame) {
    Bytes frame = Frame(krn::FrameType::kCommand, 1, {0x51, 0x01});
    frame.resize(frame.size() - 1);
    EXPECT_TRUE(link.Receive(frame).empty());
    EXPECT_TRUE(link.InFrame());
    link.Pause();
    EXPECT_FALSE(link.InFrame());
    EXPECT_FALSE(link.Receive(Frame(krn::FrameType::kCommand, 2, {0x10})).empty());
}

// A command in cells is answered in cells, once the burst is over (the line went quiet).
TEST_F(TransceiverTest, CommandInCellsIsAnsweredInCellsAfterTheBurst) {
    EXPECT_TRUE(link.Receive(Cells(5, {0x51, 0x02})).empty());
    EXPECT_EQ(link.PauseAfter(), vimbo::sim::Transceiver::kBurstPauseBytes);
    const CellAnswer answer = HeardCells(link.Pause());
    ASSERT_TRUE(answer.reply.has_value());
    EXPECT_EQ(*answer.reply, Bytes{0xAE});
    EXPECT_EQ(answer.sequence, 5);
    EXPECT_FALSE(answer.nak.has_value());
    EXPECT_EQ(brick.Sounds(), Bytes{2});
    EXPECT_EQ(log, std::vector<std::string>{"cmd 05 plays: 51 02 -> ae"});
    EXPECT_FALSE(link.PauseAfter().has_value());
}

// Cells lost in both copies are asked for by a NAK, kept meanwhile, and the frame completed
// by a burst of just those; a repeat then needs only its head, and is not carried out again.
TEST_F(TransceiverTest, MissingCellsAreAskedForAndARepeatNeedsOnlyItsHead) {
    const Bytes chunk = {0x45, 0x00, 0x00, 0x02, 0x00, 0x51, 0x01, 0x52};  // 5 cells
    link.Receive(Cells(1, {0x25, 0x00, 0x01, 0x00, 0x02, 0x00}));
    link.Pause();
    link.Receive(Cells(2, chunk, false, {0, 1, 3}));
    const CellAnswer nak = HeardCells(link.Pause());
    ASSERT_TRUE(nak.nak.has_value());
    EXPECT_FALSE(nak.reply.has_value());
    EXPECT_EQ(krn::RequestedCells(*nak.nak, krn::CellCount(chunk.size())), (Bytes{2, 4}));
    EXPECT_EQ(log.back(), "bad 02");
    link.Receive(Cells(2, chunk, false, {2, 4}));
    EXPECT_EQ(HeardCells(link.Pause()).reply, (Bytes{0xBA, 0x00}));
    ASSERT_TRUE(brick.Task(1).has_value());
    link.Receive(Cells(2, chunk, false, {0}));
    EXPECT_EQ(HeardCells(link.Pause()).reply, (Bytes{0xBA, 0x00}));
    EXPECT_EQ(log.back(), "dup 02 chunk: 45 00 00 02 00 51 01 52 -> ba 00");
    EXPECT_EQ(brick.CommandCount(), 2u);
}

// Cells gathered for a command that never completed belong to that command alone: a resync, a
// command carried out, switching off and a head that names another command each drop them, so
// that a later command with the same sequence number is put together from its own cells only.
TEST_F(TransceiverTest, CellsLeftBehindNeverCompleteAnotherCommand) {
    const Bytes old = {0x45, 0x00, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0F};  // 6 cells
    const Bytes fresh = {0x45, 0x00, 0x00, 0x05, 0x00, 0x09, 0x02, 0x03, 0x04, 0x05, 0x17};  // cell 3 the same
    uint32_t session = 0;
    struct Case {
        const char* name;
        std::function<void()> between;
    };
    const Case cases[] = {
        {"a resync", [&] { link.Receive(Resync(1, session = 0x5E55104E)); }},
        {"a command carried out", [&] { link.Receive(Frame(krn::FrameType::kCommand, 4, {0x10})); }},
        {"switching off", [&] { brick.SwitchOff(); brick.SwitchOn(); }},
        {"a head of another command", [&] {
             link.Receive(Cells(4, {0x10}, false, {0}, session));
             link.Pause();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.Receive(Resync(1, session = 0));
        link.Receive(Cells(5, old, false, {0, 1, 2, 4, 5}));  // cell 3 lost in both copies
        ASSERT_TRUE(HeardCells(link.Pause()).nak.has_value());
        c.between();
        link.Receive(Cells(5, fresh, false, {}, session));
        link.Pause();
        EXPECT_EQ(log.back().rfind("cmd 05 chunk: 45 00 00 05 00 09 02 03 04 05 17 ->", 0), 0u) << log.back();
    }
}

// A resync always runs again, so that a new session's first command cannot pass for a repeat:
// its head alone is not enough.
TEST_F(TransceiverTest, HeadOfAResyncIsNoRepeat) {
    link.Receive(Cells(1, {0x10}, true));
    EXPECT_TRUE(HeardCells(link.Pause()).reply.has_value());
    link.Receive(Cells(1, {0x10}, true, {0}));
    const CellAnswer answer = HeardCells(link.Pause());
    EXPECT_FALSE(answer.reply.has_value());
    EXPECT_TRUE(answer.nak.has_value());
}

// Bytes that hold no frame at all (its start lost) still get an answer, a NAK asking for
// everything, so that the host need not wait out its attempt; a brick that is off stays silent.
TEST_F(TransceiverTest, BurstWithoutAFrameGetsANakUnlessOff) {
    Bytes frame = Frame(krn::FrameType::kCommand, 3, {0x51, 0x01});
    frame.erase(frame.begin() + 2);  // the start byte
    EXPECT_TRUE(link.Receive(frame).empty());
    const CellAnswer answer = HeardCells(link.Pause());
    ASSERT_TRUE(answer.nak.has_value());
    EXPECT_EQ(krn::RequestedCells(*answer.nak, 4), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(log, std::vector<std::string>{"bad --"});
    brick.SwitchOff();
    link.Receive(frame);
    EXPECT_TRUE(link.Pause().empty());
    link.Receive(Cells(4, {0x10}));
    EXPECT_TRUE(link.Pause().empty());
    EXPECT_EQ(log.back(), "off 04 ping: 10 ->");
}

}  // namespace
