// Fuzz target for the virtual brick's interpreter. The first byte chooses what the rest is:
// even, a recipe for valid programs (each statement encoded by the table from a row and values
// the input picks); odd, raw bytes downloaded as they are. The brick then runs for a bounded
// number of ticks with sensor changes and direct commands taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>
#include <vector>

#include "blt.h"
#include "sim/brick.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kTicks = 300;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Reads the input from the front; 0 once it runs out.
class Input {
public:
    explicit Input(std::span<const uint8_t> data) : m_data(data) {}
    bool Empty() const { return m_at >= m_data.size(); }
    uint8_t Byte() { return m_at < m_data.size() ? m_data[m_at++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }

private:
    std::span<const uint8_t> m_data;
    size_t m_at = 0;
};

void Download(vimbo::sim::Brick& brick, bool task, uint8_t id, const Bytes& code) {
    const auto size = static_cast<uint16_t>(code.size());
    Bytes header{static_cast<uint8_t>(task ? 0x25 : 0x35), 0, id, 0, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    brick.Execute(header);
    Bytes chunk{0x45, 0, 0, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    chunk.insert(chunk.end(), code.begin(), code.end());
    chunk.push_back(static_cast<uint8_t>(std::accumulate(code.begin(), code.end(), 0u)));
    brick.Execute(chunk);
}

// A block of statements the assembler could have written: rows of program mode, values in
// their ranges, addresses within or just around the block.
Bytes ValidBlock(Input& in) {
    Bytes code;
    const size_t statements = 1 + in.Byte() % 24;
    for (size_t n = 0; n < statements && !in.Empty(); ++n) {
        const BltCommand* row = pvimboblt->commands[in.Byte() % pvimboblt->commandCount];
        if (!(row->modes & BLT_MODE_PROGRAM)) continue;
        int32_t values[8] = {};
        for (uint32_t i = 1; i < row->paramCount && i < 8; ++i) {
            const BltParameter& field = *row->params[i];
            const BltRange* range = field.ranges[in.Byte() % field.rangeCount];
            if (i > 1 && (row->params[i - 1]->flags & BLT_PARAM_SOURCE)) values[i - 1] = range->source;
            const int64_t span = int64_t{range->max} - range->min + 1;
            int32_t value = static_cast<int32_t>(range->min + in.Word() % span);
            if (field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) {
                value = static_cast<int32_t>(in.Byte() % 48) - 20;  // a distance near the block
            }
            values[i] = value;
        }
        Bytes bytes(static_cast<size_t>(row->length), 0);
        int32_t reply = 0;
        uint32_t failIndex = 0;
        const char* text = nullptr;
        if (pvimboblt->Encode(row->mnemonic, BLT_MODE_PROGRAM, row->paramCount, values, row->length, bytes.data(),
                              &reply, &failIndex, &text) == BLT_OK) {
            code.insert(code.end(), bytes.begin(), bytes.end());
        }
    }
    return code;
}

Bytes RawBlock(Input& in) {
    Bytes code(in.Byte() % 64);
    for (uint8_t& byte : code) byte = in.Byte();
    return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in({data, size});
    const bool valid = (in.Byte() & 1) == 0;
    vimbo::sim::Brick brick;
    for (uint8_t id = 0; id < 3; ++id) Download(brick, false, id, valid ? ValidBlock(in) : RawBlock(in));
    for (uint8_t id = 0; id < 3; ++id) Download(brick, true, id, valid ? ValidBlock(in) : RawBlock(in));
    for (uint8_t id = 0; id < 3; ++id) brick.Execute(Bytes{0x71, id});

    uint64_t ran = 0;
    while (ran < kTicks) {
        const uint8_t step = in.Byte();
        switch (step % 4) {
        case 0: brick.SetTouch(1 + (step >> 2) % 2, in.Word()); break;
        case 1: brick.SetLight(in.Word() % 1024); break;
        case 2: {  // a direct command of a few raw bytes
            Bytes command(1 + in.Byte() % 6);
            for (uint8_t& byte : command) byte = in.Byte();
            const auto reply = brick.Execute(command);
            const auto promised = vimbo::sim::ReplySize(command);
            Check(promised ? reply.size() == *promised : reply.size() == 1);
            break;
        }
        default: break;
        }
        const uint64_t ticks = 1 + (step >> 4);
        brick.Run(ticks);
        ran += ticks;
    }
    // Bounded work and memory, whatever the programs do.
    Check(brick.Statements() <= ran * vimbo::sim::Brick::kStatementsPerTick * vimbo::sim::Brick::kTaskCount);
    Check(brick.Sounds().size() <= vimbo::sim::Brick::kHistory && brick.Tones().size() <= vimbo::sim::Brick::kHistory);
    Check(brick.Events().size() <= vimbo::sim::Brick::kHistory);
    Check(brick.PlayedSounds().size() <= vimbo::sim::Brick::kHistory);
    // What UploadRam shows is the state the brick holds.
    const Bytes status = brick.Execute(Bytes{0x63, 0x34, 0x01, 0x16});
    Check(status.size() == 23 && status[17] == brick.MotorStatus(0) && status[18] == brick.MotorStatus(1));
    const Bytes running = brick.Execute(Bytes{0x63, 0x2B, 0x01, 0x01});
    for (int task = 0; task < vimbo::sim::Brick::kTaskCount; ++task) {
        Check(((running.at(1) >> task) & 1) == (brick.Running(task) ? 1 : 0));
    }
    return 0;
}
