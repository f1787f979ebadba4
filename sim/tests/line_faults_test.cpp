// The loss rules find the frame or cell they name in the host's byte stream, by its command,
// attempt and open, and take exactly its bytes away.
#include "sim/line_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cells.h"
#include "frame.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vimbo::sim::Loss;
using vimbo::sim::LossPlan;

Bytes Frame(krn::FrameType type, uint8_t sequence, const Bytes& payload) {
    Bytes out;
    krn::EncodeFrame(type, sequence, payload, 2, out);
    return out;
}

Bytes Burst(uint8_t sequence, const Bytes& payload, const std::vector<uint8_t>& only = {}) {
    std::vector<krn::Cell> cells;
    for (const krn::Cell& cell : krn::FrameCells(0, sequence, false, payload)) {
        if (only.empty() || std::ranges::find(only, cell.index) != only.end()) cells.push_back(cell);
    }
    Bytes out;
    krn::EncodeBurst(krn::kToBrickSync, cells, 2, out);
    return out;
}

Loss Rule(const char* text) {
    Loss loss;
    EXPECT_TRUE(vimbo::sim::ParseLoss(text, loss)) << text;
    return loss;
}

// Offsets of the lost bytes.
std::vector<size_t> LostAt(const std::vector<bool>& lost) {
    std::vector<size_t> at;
    for (size_t i = 0; i < lost.size(); ++i) {
        if (lost[i]) at.push_back(i);
    }
    return at;
}

TEST(LossPlan, FrameRuleTakesTheLastByteOfThatAttemptOnly) {
    LossPlan plan({Rule("seq=5,frame")});
    const Bytes chunk = Frame(krn::FrameType::kCommand, 5, {0x45, 0, 0, 1, 0, 0x51, 0x51});
    EXPECT_TRUE(LostAt(plan.Follow(Frame(krn::FrameType::kCommand, 4, {0x10}))).empty());
    EXPECT_EQ(LostAt(plan.Follow(chunk)), std::vector<size_t>{chunk.size() - 1});
    EXPECT_TRUE(LostAt(plan.Follow(chunk)).empty());  // the second attempt
}

// Both copies of cell 4 of the second attempt, then everything from the third attempt on;
// a burst that arrives in two pieces is followed all the same.
TEST(LossPlan, CellRuleTakesBothCopiesAndAllTakesEveryLaterAttempt) {
    LossPlan plan({Rule("seq=5,try=2,cell=4"), Rule("seq=5,try=3-,all")});
    const Bytes chunk = {0x45, 1, 0, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 210};
    plan.Follow(Frame(krn::FrameType::kCommand, 5, chunk));
    const Bytes burst = Burst(5, chunk);
    const size_t cells = krn::CellCount(chunk.size());
    const size_t half = burst.size() / 2 + 1;
    std::vector<bool> lost = plan.Follow(std::span(burst).first(half));
    const std::vector<bool> rest = plan.Follow(std::span(burst).subspan(half));
    lost.insert(lost.end(), rest.begin(), rest.end());
    std::vector<size_t> expected;
    for (size_t copy = 0; copy < 2; ++copy) {
        for (size_t i = 0; i < krn::kCellSize; ++i) expected.push_back(2 + (copy * cells + 4) * krn::kCellSize + i);
    }
    EXPECT_EQ(LostAt(lost), expected);
    const Bytes again = Burst(5, chunk, {4});
    for (int attempt = 3; attempt <= 4; ++attempt) {
        EXPECT_EQ(LostAt(plan.Follow(again)).size(), again.size()) << attempt;
    }
    EXPECT_TRUE(LostAt(plan.Follow(Burst(6, {0x10}))).empty());
}

// An open is a resync; its retries are not further opens, and the attempts count again from
// each open.
TEST(LossPlan, OpenRuleCountsTheHostsOpens) {
    LossPlan plan({Rule("open=2,seq=3,frame")});
    const Bytes ping = Frame(krn::FrameType::kResync, 1, {0, 0, 0, 0, 0x10});
    const Bytes command = Frame(krn::FrameType::kCommand, 3, {0x10});
    plan.Follow(ping);
    plan.Follow(ping);  // a retry
    EXPECT_TRUE(LostAt(plan.Follow(command)).empty());
    plan.Follow(ping);
    EXPECT_EQ(LostAt(plan.Follow(command)).size(), 1u);
    EXPECT_TRUE(LostAt(plan.Follow(command)).empty());
}

TEST(LossRules, ParseWhatTheOptionsTake) {
    Loss loss;
    ASSERT_TRUE(vimbo::sim::ParseLoss("open=2,seq=5,try=3-,cell=4", loss));
    EXPECT_EQ(loss.open, 2);
    EXPECT_EQ(loss.sequence, 5);
    EXPECT_EQ(loss.attempt, 3);
    EXPECT_TRUE(loss.andLater);
    EXPECT_EQ(loss.unit, Loss::Unit::kCell);
    EXPECT_EQ(loss.cell, 4);
    for (const char* bad : {"", "seq=5", "frame", "seq=5,frame,all", "seq=256,all", "seq=5,try=0,all",
                            "seq=5,try=x-,all", "seq=5,cell=255", "seq=5,open=0,all", "seq=5,colour=red"}) {
        EXPECT_FALSE(vimbo::sim::ParseLoss(bad, loss)) << bad;
    }
    vimbo::sim::Outage outage;
    ASSERT_TRUE(vimbo::sim::ParseOutage("8+0.5", outage));
    EXPECT_EQ(outage.start, 8.0);
    EXPECT_EQ(outage.length, 0.5);
    for (const char* bad : {"8", "8+", "+1", "8+0", "-1+2", "a+b"}) EXPECT_FALSE(vimbo::sim::ParseOutage(bad, outage)) << bad;
}

}  // namespace
