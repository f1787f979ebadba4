// Codes of the assembler's own messages. Bits 31-30 are the severity (11 error, 10 warning),
// bit 29 marks a customer code, 0x101 is the facility; a code with bit 31 set is a failure.
#pragma once

#include <cstdint>

inline constexpr int32_t Code(uint32_t bits) { return static_cast<int32_t>(bits); }

// 0x1D is not used, and stays free: the numbers are the system's, known to tools and users.
inline constexpr int32_t SRC_ERR_SCANNER = Code(0xE1010017);
inline constexpr int32_t SRC_WARN_REDEFINED = Code(0xA1010018);
inline constexpr int32_t SRC_ERR_LABEL = Code(0xE1010019);
inline constexpr int32_t SRC_ERR_LABEL_PLACE = Code(0xE101001A);
inline constexpr int32_t SRC_ERR_UNRECOGNISED = Code(0xE101001B);
inline constexpr int32_t SRC_ERR_EXPRESSION = Code(0xE101001C);
inline constexpr int32_t SRC_ERR_MACRO_LOOP = Code(0xE101001E);
inline constexpr int32_t SRC_ERR_IF_DEPTH = Code(0xE101001F);
inline constexpr int32_t SRC_ERR_NO_IF = Code(0xE1010020);
inline constexpr int32_t SRC_ERR_CONDITIONAL = Code(0xE1010021);
inline constexpr int32_t SRC_ERR_LABEL_IN_IF = Code(0xE1010022);
inline constexpr int32_t SRC_WARN_NOT_DEFINED = Code(0xA1010023);
inline constexpr int32_t SRC_ERR_UNDEF_LABEL = Code(0xE1010024);
