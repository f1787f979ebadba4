// Watching a translation from inside the scanner: for tools that show a source's structure
// (highlighting, symbols, an editor's language services), each match of the scanner's rules
// and what its action made of it, reported while translate runs as it always does.
#pragma once

#include <cstdint>

#include "bytr.h"
#include "tokens.h"  // the token numbers of BytrActed

class IReader;

// The rule a match was taken by. The rest of a directive line after its marker is one match.
enum BytrMatchKind : int32_t {
    BYTR_MATCH_BLANK,          // blanks, or a comment to the line end (its text tells which)
    BYTR_MATCH_BLOCK_COMMENT,  // "/*"; when active, the comment runs up to the next match
    BYTR_MATCH_MARKER,         // "#" and the blanks after it at a line start
    BYTR_MATCH_LINE,           // the rest of a #line directive
    BYTR_MATCH_INCLUDE,
    BYTR_MATCH_DEFINE,
    BYTR_MATCH_UNDEF,
    BYTR_MATCH_IFDEF,
    BYTR_MATCH_IFNDEF,
    BYTR_MATCH_ELSE,
    BYTR_MATCH_ENDIF,
    BYTR_MATCH_BAD_DIRECTIVE,
    BYTR_MATCH_BLOCK_OPEN,     // task, sub
    BYTR_MATCH_BLOCK_CLOSE,    // endt, ends
    BYTR_MATCH_OPERATOR,       // operators and punctuation
    BYTR_MATCH_LABEL,          // blanks, a name and ':' at a line start
    BYTR_MATCH_IDENTIFIER,
    BYTR_MATCH_NUMBER,
    BYTR_MATCH_LINE_END,
    BYTR_MATCH_BAD_CHARACTER,
};

// One match, as the scanner of source is about to act on it. The match's first replaced
// characters came from a constant's text; the others are the source's own, and they start
// ahead characters before the place source's reader has read up to. So a match with length
// greater than replaced covers the bytes [read - ahead, read - ahead + length - replaced) of
// its source, read being how many bytes the reader had served when Matched was called.
struct BytrMatch {
    IReader* source;
    int32_t kind;      // BytrMatchKind
    int32_t line;      // the scanner's line count (#line changes it)
    int32_t length;
    int32_t replaced;
    int32_t ahead;
    bool active;       // false inside a skipped conditional, where most rules do nothing
};

// What the action of the match reported last made of it. An active identifier that delivers
// no token, or a NUMBER, was a constant's name, which the scanner replaced by its text.
struct BytrActed {
    int32_t token;            // the token delivered to the parser (TOK_ numbers), or 0
    int32_t number;           // the token's number: NUMBER, SIGNED_NUMBER; the line for keywords
    const char* definedText;  // #define: the constant's new text ("" for none); otherwise null
};

// Matched and Acted are called in pairs around each action; an #include's action reads the
// first token of the included source, so the pairs of that source nest inside its pair. The
// texts are valid during the call only. A watcher must not throw.
class IBytrWatcher {
public:
    virtual void Matched(const BytrMatch& match) = 0;
    virtual void Acted(const BytrActed& acted) = 0;

protected:
    ~IBytrWatcher() = default;
};

extern "C" {

// translate, with watcher told of every match of every source. The lists and the result are
// translate's, byte for byte.
BYTR_API uint32_t translate_watched(const BltBytecodeLookupTable* table, CRegistry* registry, IReader* reader,
                                    IWriter* writer, _bcl** blocks, _bcl** messages, IBytrWatcher* watcher);

}  // extern "C"
