// The brick's end of the link: one execution per command, repeats answered from memory,
// NAKs for broken frames, silence when off.
#include "sim/transceiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(krn::FrameType type, uint8_t sequence, const Bytes& payload) {
    Bytes out;
    krn::EncodeFrame(type, sequence, payload, 2, out);
    return out;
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
    link.Receive(Frame(krn::FrameType::kResync, 1, ping));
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
    link.Receive(Frame(krn::FrameType::kResync, 1, {0x10}));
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

}  // namespace
