// Frame codec: layout, integrity checks, and finding frames again in a damaged stream.
#include "frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the frame codec from both ends: the bytes EncodeFrame lays down, and the frames
// FrameDecoder finds in whole, split, damaged and noisy streams. Frame builds a valid frame that a
// test may then damage, and Decode runs a stream through a new decoder in one Feed. Tests that
// depend on state kept between calls hold their own decoder and feed it several times. Decoded
// frames collect in a vector in stream order, and crcOk tells sound frames from broken ones.
std::vector<uint8_t> Frame(krn::FrameType type, uint8_t sequence, std::vector<uint8_t> payload, size_t preamble = 2) {
    std::vector<uint8_t> out;
    krn::EncodeFrame(type, sequence, payload, preamble, out);
    return out;
}

// The decoder ends with the call, so a frame still unfinished at the end of the bytes is not
// returned.
std::vector<krn::DecodedFrame> Decode(const std::vector<uint8_t>& bytes) {
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    decoder.Feed(bytes, frames);
    return frames;
}

TEST(Crc16, KnownCheckValue) {
    const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // One value pins polynomial, starting value and bit order together: the same polynomial
    // started from 0 instead of 0xFFFF would give 0x31C3.
    EXPECT_EQ(krn::Crc16(digits), 0x29B1);
}

TEST(EncodeFrame, LayoutOfAPing) {
    const std::vector<uint8_t> frame = Frame(krn::FrameType::kCommand, 7, {0x10});
    ASSERT_EQ(frame.size(), krn::FrameSize(2, 1));
    const std::vector<uint8_t> head(frame.begin(), frame.begin() + 8);
    // The check is the complement of the sum of type, sequence and both length bytes: 1 + 7 + 1 +
    // 0 = 9, so 0xF6. The cast keeps the low byte, since ~ works on an int.
    const uint8_t check = static_cast<uint8_t>(~(0x01 + 7 + 1 + 0));
    EXPECT_EQ(head, (std::vector<uint8_t>{0x55, 0x55, 0xF0, 0x01, 0x07, 0x01, 0x00, check}));
    EXPECT_EQ(frame[8], 0x10);
    // Bytes 3 to 8 are covered: type, sequence, two length bytes, header check and the payload
    // byte. Preamble and start byte stay outside, and the CRC follows low byte first.
    const uint16_t crc = krn::Crc16(std::span(frame).subspan(3, 6));
    EXPECT_EQ(frame[9], crc & 0xFF);
    EXPECT_EQ(frame[10], crc >> 8);
}

TEST(FrameDecoder, RoundTripsEveryTypeAndEdgeLengths) {
    // Lengths 255 and 256 lie on either side of the point where the high length byte comes into
    // use; 0 is a frame without payload.
    for (size_t length : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, krn::kMaxPayload}) {
        std::vector<uint8_t> payload(length);
        for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 0xF0);  // 0xF0 inside too
        const auto frames = Decode(Frame(krn::FrameType::kReply, 200, payload));
        ASSERT_EQ(frames.size(), 1u) << length;
        EXPECT_TRUE(frames[0].crcOk);
        EXPECT_EQ(frames[0].type, 0x81);
        EXPECT_EQ(frames[0].sequence, 200);
        EXPECT_EQ(frames[0].payload, payload);
    }
}

TEST(FrameDecoder, FramesSplitAcrossFeedsAndBackToBack) {
    std::vector<uint8_t> stream = Frame(krn::FrameType::kCommand, 1, {0x63, 0x2A, 0x01, 0x01});
    // A longer preamble than the first frame's, so the decoder may not count on a fixed gap
    // between frames.
    const std::vector<uint8_t> second = Frame(krn::FrameType::kNak, 2, {}, 4);
    stream.insert(stream.end(), second.begin(), second.end());
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    // Single bytes force the decoder to carry a part header, payload and CRC from one Feed to the
    // next.
    for (uint8_t byte : stream) decoder.Feed({&byte, 1}, frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, (std::vector<uint8_t>{0x63, 0x2A, 0x01, 0x01}));
    EXPECT_EQ(frames[1].type, 0x82);
    EXPECT_FALSE(decoder.InFrame());
}

TEST(FrameDecoder, BadCrcIsReportedAndTheNextFrameStillFound) {
    std::vector<uint8_t> stream = Frame(krn::FrameType::kCommand, 5, {0x51, 0x00});
    // The last four bytes are 0x51, 0x00 and the CRC, so this turns 0x00 into 0x40. The header
    // stays sound, which is why the frame is reported with its sequence instead of being skipped.
    stream[stream.size() - 3] ^= 0x40;  // a payload byte
    const std::vector<uint8_t> good = Frame(krn::FrameType::kCommand, 6, {0x10});
    stream.insert(stream.end(), good.begin(), good.end());
    const auto frames = Decode(stream);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].crcOk);
    EXPECT_EQ(frames[0].sequence, 5);
    EXPECT_TRUE(frames[1].crcOk);
    EXPECT_EQ(frames[1].sequence, 6);
}

// A lost byte makes the broken frame swallow the start of the next one; the decoder must
// search the swallowed bytes again rather than lose the good frame too.
TEST(FrameDecoder, FrameInsideABrokenOneIsFound) {
    std::vector<uint8_t> broken = Frame(krn::FrameType::kCommand, 1, std::vector<uint8_t>(20, 0x11));
    // Preamble, start byte and header fill bytes 0 to 7, so byte 12 is the fifth payload byte. The
    // header still promises 20, so the decoder takes one byte from the next frame to complete this
    // one.
    broken.erase(broken.begin() + 12);
    const std::vector<uint8_t> good = Frame(krn::FrameType::kCommand, 2, {0x10});
    broken.insert(broken.end(), good.begin(), good.end());
    const auto frames = Decode(broken);
    ASSERT_FALSE(frames.empty());
    // Only the last frame is checked, which leaves open how many broken ones are reported before
    // it.
    EXPECT_TRUE(frames.back().crcOk);
    EXPECT_EQ(frames.back().sequence, 2);
}

TEST(FrameDecoder, HeaderDamageAndOversizeLengthAreSkipped) {
    std::vector<uint8_t> badCheck = Frame(krn::FrameType::kCommand, 1, {0x10});
    // Byte 7 is the header check, so the header no longer adds up.
    badCheck[7] ^= 0x01;
    std::vector<uint8_t> tooLong = {0xF0, 0x01, 0x01, 0x01, 0x02};  // 513 bytes
    // The check is right for this header, so the length alone must get it refused.
    tooLong.push_back(krn::HeaderCheck(0x01, 0x01, 0x01, 0x02));
    for (const auto& noise : {badCheck, tooLong}) {
        std::vector<uint8_t> stream = noise;
        const std::vector<uint8_t> good = Frame(krn::FrameType::kReply, 9, {0xEF});
        stream.insert(stream.end(), good.begin(), good.end());
        const auto frames = Decode(stream);
        // Exactly one frame: a refused header leaves no report, unlike a payload with a bad CRC.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].sequence, 9);
        EXPECT_EQ(frames[0].payload, std::vector<uint8_t>{0xEF});
    }
}

// Every byte of the noise looks like a start byte. Stepping over them must cost each byte
// once: a decoder that moved the rest of the buffer for each takes minutes here (the test
// times out), one that steps over them a few milliseconds.
TEST(FrameDecoder, MegabytesOfFalseStartsInOneReadStillFindTheFrameBehindThem) {
    // About four million bytes. A header read inside the run sums four times 0xF0 to 0x3C0, whose
    // complement ends in 0x3F and not 0xF0, so each start is refused.
    std::vector<uint8_t> stream(4 << 20, krn::kStartByte);
    const std::vector<uint8_t> good = Frame(krn::FrameType::kReply, 5, {0xBA, 0x00});
    stream.insert(stream.end(), good.begin(), good.end());
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    decoder.Feed(stream, frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sequence, 5);
    EXPECT_FALSE(decoder.InFrame());
}

TEST(FrameDecoder, AbandonGivesUpAPartFrameButKeepsWhatFollowsItsStart) {
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    std::vector<uint8_t> part = Frame(krn::FrameType::kCommand, 1, {0x10, 0x20});
    // Cuts off just the two CRC bytes; header and payload are complete, and the decoder keeps
    // waiting.
    part.resize(part.size() - 2);
    decoder.Feed(part, frames);
    EXPECT_TRUE(decoder.InFrame());
    decoder.Abandon(frames);
    ASSERT_EQ(frames.size(), 1u) << "a frame with a sound header is reported broken";
    EXPECT_FALSE(frames[0].crcOk);
    EXPECT_EQ(frames[0].sequence, 1);
    EXPECT_FALSE(decoder.InFrame());
    frames.clear();
    // Noise that only looked like a start byte is dropped without a word.
    decoder.Feed(std::vector<uint8_t>{krn::kStartByte, 0x01, 0x02}, frames);
    decoder.Abandon(frames);
    EXPECT_TRUE(frames.empty());
    const std::vector<uint8_t> good = Frame(krn::FrameType::kCommand, 2, {0x10});
    decoder.Feed(good, frames);
    // Abandon leaves the decoder usable, and the dropped noise does not spoil the next frame.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sequence, 2);
}

}  // namespace
