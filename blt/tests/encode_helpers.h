// Test helpers: run one Encode through the library's table and show the bytes as hex.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "blt.h"

namespace blt_test {

inline std::string Hex(const unsigned char* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

struct Encoded {
    int32_t code = 0;
    std::string bytes;        // the row's length of bytes on success, else the whole buffer
    bool restUntouched = false;  // the buffer beyond the row's length kept its fill
    int32_t replySize = 0;
    uint32_t failIndex = 0;
    std::string errorText;
    std::vector<int32_t> values;  // as Encode left them
};

constexpr int32_t UNWRITTEN = -999;
constexpr uint32_t BUFFER_BYTES = 8;

// Encodes operands (value 0 is junk, since Encode supplies the opcode) into a buffer filled
// with fill, of bufferLength bytes (8 unless given).
inline Encoded Encode(const char* mnemonic, uint32_t mode, const std::vector<int32_t>& operands,
                      unsigned char fill = 0, uint32_t bufferLength = BUFFER_BYTES) {
    Encoded out;
    out.values.push_back(0x5A);
    out.values.insert(out.values.end(), operands.begin(), operands.end());
    std::array<unsigned char, BUFFER_BYTES> buffer;
    buffer.fill(fill);
    out.replySize = UNWRITTEN;
    out.failIndex = 99;
    const char* text = nullptr;
    out.code = pvimboblt->Encode(mnemonic, mode, static_cast<uint32_t>(out.values.size()),
                                 out.values.data(), bufferLength, buffer.data(), &out.replySize,
                                 &out.failIndex, &text);
    out.errorText = text != nullptr ? text : "<null>";
    size_t shown = BUFFER_BYTES;
    const BltCommand* row = nullptr;
    if (out.code == BLT_OK &&
        pvimboblt->FindCommand(mnemonic, mode, static_cast<uint32_t>(out.values.size()), &row,
                               nullptr) == BLT_OK)
        shown = static_cast<size_t>(row->length);
    out.bytes = Hex(buffer.data(), shown);
    out.restUntouched = true;
    for (size_t i = shown; i < BUFFER_BYTES; ++i)
        if (buffer[i] != fill) out.restUntouched = false;
    return out;
}

}  // namespace blt_test
