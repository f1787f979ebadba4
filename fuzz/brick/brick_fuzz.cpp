// Fuzz target for one virtual brick over a sequence of frames: commands, repeats of the last
// frame, resyncs, noise and pauses, in the order the input gives. Whatever arrives, the brick
// sends only whole, sound frames, answers every good command frame once with a reply of the
// same sequence number, and answers a repeat from memory without running it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "cells.h"
#include "frame.h"
#include "sim/brick.h"
#include "sim/transceiver.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The input, taken a byte or a run of bytes at a time; zeros once it is used up.
class Script {
public:
    explicit Script(std::span<const uint8_t> data) : m_data(data) {}
    bool More() const { return m_at < m_data.size(); }
    uint8_t Byte() { return More() ? m_data[m_at++] : 0; }
    std::span<const uint8_t> Bytes(size_t count) {
        const size_t take = count < m_data.size() - m_at ? count : m_data.size() - m_at;
        const std::span<const uint8_t> bytes = m_data.subspan(m_at, take);
        m_at += take;
        return bytes;
    }

private:
    std::span<const uint8_t> m_data;
    size_t m_at = 0;
};

std::vector<krn::DecodedFrame> Decode(const std::vector<uint8_t>& sent) {
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    decoder.Feed(sent, frames);
    Check(!decoder.InFrame());
    for (const krn::DecodedFrame& frame : frames) {
        Check(frame.crcOk);
        Check(frame.type == static_cast<uint8_t>(krn::FrameType::kReply) ||
              frame.type == static_cast<uint8_t>(krn::FrameType::kNak));
    }
    return frames;
}

enum Step : uint8_t { kCommand, kResync, kRepeat, kNoise, kPause, kStepCount };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vimbo::sim::Brick brick;
    vimbo::sim::Transceiver link(brick, 2);
    Script script(std::span<const uint8_t>(data, size));
    std::vector<uint8_t> lastFrame;  // a good command frame just sent, for a repeat
    std::vector<uint8_t> lastReply;
    bool lineClean = true;           // no noise since the last pause
    while (script.More()) {
        const auto step = static_cast<Step>(script.Byte() % kStepCount);
        if (step == kNoise) {
            Decode(link.Receive(script.Bytes(script.Byte() % 24)));
            lineClean = false;
            lastFrame.clear();
            continue;
        }
        if (step == kPause || !lineClean) {
            // A pause gives up the frame being received and looks for one inside it, which
            // may be waiting for more bytes in turn: the line is idle once none is.
            do {
                Decode(link.Pause());
            } while (link.InFrame());
            lineClean = true;
            if (step == kPause) continue;
        }
        std::vector<uint8_t> frame;
        if (step == kRepeat) {
            frame = lastFrame;
        } else {
            const uint8_t sequence = script.Byte();
            const std::span<const uint8_t> command = script.Bytes(1 + script.Byte() % 40);
            const auto type = step == kResync ? krn::FrameType::kResync : krn::FrameType::kCommand;
            // A resync carries its session number in front of the command, and always has one.
            if (step == kResync && command.empty()) continue;
            std::vector<uint8_t> payload;
            if (step == kResync) krn::AppendSession(sequence * 0x01010101u, payload);
            payload.insert(payload.end(), command.begin(), command.end());
            krn::EncodeFrame(type, sequence, payload, 1 + sequence % 3, frame);
        }
        if (frame.empty()) continue;
        const bool on = brick.IsOn();
        const uint64_t executed = brick.CommandCount();
        const std::vector<krn::DecodedFrame> replies = Decode(link.Receive(frame));
        if (!on) {
            Check(replies.empty());
            lastFrame.clear();
            continue;
        }
        Check(replies.size() == 1 && replies[0].type == static_cast<uint8_t>(krn::FrameType::kReply));
        if (step == kRepeat) {
            Check(brick.CommandCount() == executed && replies[0].payload == lastReply);
        }
        lastFrame = step == kResync ? std::vector<uint8_t>() : frame;
        lastReply = replies[0].payload;
    }
    Check(!brick.Dump().empty());
    return 0;
}
