// The scanner's window over its source: bytes read one at a time into the buffer behind the
// current match, matches taken off its front, and replacement text pushed back in front of
// what is buffered. Included by the scanner alone, whose matching loop inlines these.
#pragma once

#include <algorithm>
#include <cstring>

#include "scanner.h"
#include "streams.h"

// Reads one byte of reader to place, which the buffer loops point into the buffer itself;
// false at the end of the source. Every read of the scanner is this one-byte call; the loops
// that read runs keep the reader in a register and pass it.
[[gnu::always_inline]] inline bool Scanner::ReadInto(IReader* reader, char* place) {
    return reader->Read(place, 1) != 0;
}

inline int32_t Scanner::ReadChar() {
    char c = 0;
    return ReadInto(m_reader, &c) ? static_cast<unsigned char>(c) : -1;
}

// Consumes the previous match: its line feeds are counted and its last character decides
// whether the next match starts a line.
[[gnu::always_inline]] inline void Scanner::DropMatch() {
    if (m_matchLength == 0) return;
    m_text[m_matchLength] = m_savedChar;
    CountLines(m_matchLines);
    m_previousChar = static_cast<unsigned char>(m_text[m_matchLength - 1]);
    Consume(m_matchLength);
    m_matchLength = 0;
}

// Takes count characters off the front of the buffer. The window's end is dealt with where
// the next match begins.
inline void Scanner::Consume(int32_t count) {
    m_buffered -= count;
    m_text += count;
}

// Moves the buffered characters to offset in the window.
inline void Scanner::MoveWindow(int32_t offset) {
    const int32_t replaced = Replaced();
    std::memmove(m_window + offset, m_text, static_cast<size_t>(m_buffered));
    std::memmove(m_depthWindow + offset, Depths(), sizeof m_depthWindow[0] * static_cast<size_t>(replaced));
    m_text = m_window + offset;
    m_replacedEnd = m_text + replaced;
}

// The character at offset at of the current match, read from the source when the buffer
// holds no more; -1 at the end of the source, MATCH_OVERFLOW when the buffer is full. The
// window has room for a whole match from where the match starts. Inlined into the matching
// loop, which reads a byte at a time.
[[gnu::always_inline]] inline int32_t Scanner::MatchChar(int32_t at) {
    if (at < m_buffered) return static_cast<unsigned char>(m_text[at]);
    if (at >= BUFFER_SIZE) return MATCH_OVERFLOW;
    if (m_readerEnded) return -1;
    if (!ReadInto(m_reader, m_text + m_buffered)) {
        m_readerEnded = true;
        return -1;
    }
    return static_cast<unsigned char>(m_text[m_buffered++]);
}

// Puts text in front of what is buffered, as the text of a replacement nested depth deep;
// false when the buffer has no room for it.
inline bool Scanner::PushBack(const char* text, int32_t length, uint16_t depth) {
    if (m_buffered + length > BUFFER_SIZE) return false;
    if (m_text - m_window < length) MoveWindow(length);
    m_text -= length;
    std::memcpy(m_text, text, static_cast<size_t>(length));
    std::fill_n(Depths(), length, depth);
    m_buffered += length;
    m_replacedEnd = std::max(m_replacedEnd, m_text + length);
    return true;
}
