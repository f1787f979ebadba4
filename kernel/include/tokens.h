// Token numbers that the scanner delivers to the parser: single characters stand for
// themselves, named tokens count from 257, and 0 is the end of input.
#pragma once

#include <cstdint>

inline constexpr int32_t TOK_END_OF_INPUT = 0;

inline constexpr int32_t TOK_OR_OR = 257;          // ||
inline constexpr int32_t TOK_AND_AND = 258;        // &&
inline constexpr int32_t TOK_LESS_EQUAL = 259;     // <=
inline constexpr int32_t TOK_GREATER_EQUAL = 260;  // >=
inline constexpr int32_t TOK_EQUAL_EQUAL = 261;    // ==
inline constexpr int32_t TOK_NOT_EQUAL = 262;      // !=
inline constexpr int32_t TOK_COMMAND = 264;        // first identifier of a statement
inline constexpr int32_t TOK_SYMBOL = 266;         // every later identifier of a statement
inline constexpr int32_t TOK_NUMBER = 267;         // unsigned number
inline constexpr int32_t TOK_END = 268;            // line end that closes a statement
inline constexpr int32_t TOK_TASK = 269;
inline constexpr int32_t TOK_ENDT = 270;
inline constexpr int32_t TOK_SUB = 271;
inline constexpr int32_t TOK_ENDS = 272;
inline constexpr int32_t TOK_SIGNED_NUMBER = 273;  // sign written directly before digits
