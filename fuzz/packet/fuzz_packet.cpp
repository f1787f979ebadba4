// Fuzz target for the packet decoder on both ends of the link: the host's frame decoder fed
// in arbitrary pieces, the brick's transceiver, and the brick's command interpreter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "frame.h"
#include "sim/brick.h"
#include "sim/transceiver.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Whatever the bytes, every good frame decodes again from its own encoding unchanged.
void HostDecoder(std::span<const uint8_t> data) {
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    size_t at = 0;
    while (at < data.size()) {
        const size_t piece = 1 + data[at] % 64;  // feed sizes taken from the data itself
        const size_t take = piece < data.size() - at ? piece : data.size() - at;
        decoder.Feed(data.subspan(at, take), frames);
        at += take;
    }
    decoder.Abandon(frames);
    for (const krn::DecodedFrame& frame : frames) {
        if (!frame.crcOk) {
            Check(frame.payload.empty());
            continue;
        }
        Check(frame.payload.size() <= krn::kMaxPayload);
        std::vector<uint8_t> again;
        krn::EncodeFrame(static_cast<krn::FrameType>(frame.type), frame.sequence, frame.payload, 2, again);
        krn::FrameDecoder second;
        std::vector<krn::DecodedFrame> decoded;
        second.Feed(again, decoded);
        Check(decoded.size() == 1 && decoded[0].crcOk && decoded[0].type == frame.type &&
              decoded[0].sequence == frame.sequence && decoded[0].payload == frame.payload);
    }
}

// The brick only ever sends whole, sound reply and NAK frames, whatever it hears.
void BrickSide(std::span<const uint8_t> data) {
    vimbo::sim::Brick brick;
    vimbo::sim::Transceiver link(brick, 2);
    std::vector<uint8_t> sent = link.Receive(data);
    const std::vector<uint8_t> more = link.Pause();
    sent.insert(sent.end(), more.begin(), more.end());
    krn::FrameDecoder decoder;
    std::vector<krn::DecodedFrame> frames;
    decoder.Feed(sent, frames);
    Check(!decoder.InFrame());
    for (const krn::DecodedFrame& frame : frames) {
        Check(frame.crcOk && (frame.type == 0x81 || frame.type == 0x82));
    }
}

// A command, whatever its bytes, gets the reply size its opcode promises.
void Commands(std::span<const uint8_t> data) {
    vimbo::sim::Brick brick;
    const std::vector<uint8_t> reply = brick.Execute(data);
    const auto size = vimbo::sim::ReplySize(data);
    if (data.empty()) {
        Check(reply.empty());
    } else if (size) {
        Check(reply.size() == *size);
    } else {
        Check(reply.size() == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    HostDecoder(bytes);
    BrickSide(bytes);
    Commands(bytes);
    return 0;
}
