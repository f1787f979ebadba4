// Fuzz target for the lookup table's packing: any row, mode, value count and values, into a
// buffer of the row's length or shorter. Encode and CheckValues agree on every value set,
// a refusal names a value and a text, and no byte is written past the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "blt.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t kMaxValues = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const BltBytecodeLookupTable& table = *pvimboblt;
    const BltCommand& command = *table.commands[data[0] % table.commandCount];
    const uint32_t mode = data[1] & 0x07;
    const uint32_t count = data[2] % kMaxValues;
    const uint32_t length = static_cast<uint32_t>(command.length);
    const uint32_t bufferLength = data[3] & 0x80 ? data[3] % (length + 1) : length;
    data += 4;
    size -= 4;

    std::vector<int32_t> values(kMaxValues, 0);
    for (uint32_t i = 0; i < count && size >= 4; ++i, data += 4, size -= 4) {
        std::memcpy(&values[i], data, 4);
    }
    std::vector<int32_t> checked = values;
    checked[0] = command.opcode;

    // Exactly bufferLength bytes on the heap, so that a write past them is caught.
    auto buffer = std::make_unique<unsigned char[]>(bufferLength + (bufferLength == 0));
    int32_t replySize = -1;
    uint32_t failIndex = kMaxValues;
    const char* errorText = nullptr;
    const int32_t result = table.Encode(command.mnemonic, mode, count, values.data(), bufferLength,
                                        buffer.get(), &replySize, &failIndex, &errorText);
    Check(errorText != nullptr);
    if (result == 0) {
        Check(*errorText == '\0' && replySize >= 0 && count >= 1);
    } else {
        Check(result < 0 && *errorText != '\0');
    }

    // Encode finds its row by mnemonic, which may be an earlier row than this one; whenever
    // it is this row and the buffer is whole, its values check must agree with Encode.
    const BltCommand* found = nullptr;
    if (count == 0 || bufferLength != length ||
        table.FindCommand(command.mnemonic, mode, count, &found, nullptr) != 0 || found != &command) {
        return 0;
    }
    uint32_t checkIndex = kMaxValues;
    const int32_t check = command.CheckValues(count, checked.data(), &checkIndex);
    Check((check == 0) == (result == 0));
    if (check != 0) {
        Check(checkIndex < count && checkIndex == failIndex);
    } else {
        Check(checked == values);  // the same adjusted values
    }
    return 0;
}
