// The source scanner: turns the bytes of one assembly source into the parser's tokens,
// handling comments, constant replacement, inactive lines, directives, labels and includes.
#pragma once

#include <cstdint>

#include "context.h"
#include "tokens.h"

class IReader;
class IWriter;
struct Symbol;

// One scanner reads one source. translate creates a Scanner for the top-level source; each
// #include makes a child Scanner below the one that read it, and the top-level scanner
// delivers the tokens of the whole chain. Nothing here throws. After a fatal error or an
// allocation failure context.stopped is set and every NextToken answers 0 at once. The class
// is final, so that its own calls of the virtual operations are direct; the matcher reads
// each byte with one reader call straight into its buffer.
class Scanner final {
public:
    static constexpr int32_t BUFFER_SIZE = TOKEN_BUFFER_SIZE;  // longest match, and push-back capacity
    // Constant replacements allowed while one token is found.
    static constexpr uint32_t MAX_EXPANSIONS = 16;
    // How deeply replacements may nest inside replaced text: only a constant that names
    // itself again after a token of its own (#define X 5 X) gets this far.
    static constexpr uint16_t MAX_NESTING = 2048;
    // Replacements between two line feeds, which bounds what a few bytes can expand to.
    static constexpr uint32_t LINE_EXPANSIONS = 8192;

    enum StartCondition : uint32_t { NORMAL, DIRECTIVE };

    // What a match of the scanner's rules does.
    enum class Action : int32_t {
        NOTHING,        // blanks, and comments to the end of the line
        COMMENT,        // block comment
        MARKER,         // directive marker: the rest of the line is a directive
        LINE,
        INCLUDE,
        DEFINE,
        UNDEF,
        IFDEF,
        IFNDEF,
        ELSE,
        ENDIF,
        BAD_DIRECTIVE,
        BLOCK_OPEN,     // task, sub
        BLOCK_CLOSE,    // endt, ends
        TOKEN,          // operators and punctuation
        LABEL,
        IDENTIFIER,
        NUMBER,
        LINE_END,
        BAD_CHARACTER,
    };

    // Semantic value of the token NextToken delivered last.
    union TokenValue {
        int32_t number;  // NUMBER, SIGNED_NUMBER; the line for END, TASK, ENDT, SUB, ENDS
        char* word;      // COMMAND: a copy of the word from the context's word pool; the
                         // receiver gives it back there
        Symbol* symbol;  // SYMBOL: owned by the context's symbol table
    };

    // A not-started scanner at line 1 that reads reader and writes the characters no rule
    // matches to writer. Neither is owned; both must stay valid while the scanner lives.
    Scanner(AssemblyContext& context, IReader* reader, IWriter* writer);
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // The next token (tokens.h), its value left in value; 0 at the end of all input.
    virtual int32_t NextToken();
    // One byte of the reader as 0-255, or -1 at its end.
    virtual int32_t ReadChar();
    // Called when the reader is exhausted; non-zero means no more input follows.
    virtual int32_t EndOfSource();
    // Adds the text as an SRC_ERR_SCANNER message, prefixed with this scanner's line when
    // that line is not 0 and ended with a line end.
    virtual void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes one character to the writer.
    virtual void Output(int32_t c);
    // Error, then stops the whole translation.
    virtual void FatalError(const char* text);
    // Closes the chain of included sources still open, releasing each one's registry name.
    virtual ~Scanner();

    TokenValue value{};
    int32_t line = 1;

private:
    // The length of a match that would not fit the buffer.
    static constexpr int32_t MATCH_OVERFLOW = -2;

    // How one run of the matcher ended.
    enum class Outcome { CONTINUE, TOKEN, INCLUDED, END_OF_INPUT };

    // A match: its length (0 for none, or MATCH_OVERFLOW), what it does and its token.
    struct Found {
        int32_t length = 0;
        Action action = Action::NOTHING;
        int32_t token = 0;
    };

    uint16_t* Depths() { return m_depthWindow + (m_text - m_window); }
    int32_t Replaced() const { return m_text < m_replacedEnd ? static_cast<int32_t>(m_replacedEnd - m_text) : 0; }
    Outcome Scan(int32_t& token);
    Outcome WatchedScan(int32_t& token);
    template <bool WATCHED>
    Outcome ScanMatches(int32_t& token);
    uint32_t LineFeeds(const Found& found) const;
    Found Match();
    Found MatchDirective(int32_t c);
    Found Word(int32_t length) const;
    Found CommentBefore(int32_t length);
    // Visit is called with the offset and the byte of each byte of the run.
    template <typename Visit>
    int32_t RunOf(int32_t at, uint8_t byteClass, Visit visit);
    int32_t RunOf(int32_t at, uint8_t byteClass);
    int32_t RunOfName(int32_t start);
    bool ReadAt(int32_t at, int32_t c) const;
    Outcome RunAction(const Found& found, int32_t& token);
    void WatchMatch(const Found& found);
    void WatchOutcome(Outcome outcome, int32_t token);
    bool Active() const;
    void CountLines(uint32_t count);
    void DropMatch();
    void Consume(int32_t count);
    void MoveWindow(int32_t offset);
    void SkipBlanks();
    int32_t MatchChar(int32_t at);
    static bool ReadInto(IReader* reader, char* place);
    bool PushBack(const char* text, int32_t length, uint16_t depth);
    bool Expandable(const Symbol* symbol, uint16_t depth) const;
    void SkipComment();
    Outcome Identifier(int32_t& token);
    void DefineLabel();
    static int32_t ConvertNumber(const char* text);
    int32_t NumberOf(int32_t length) const;

    void DoLine(const char* text);
    void DoDefine(const char* text);
    void DoUndef(const char* text);
    void DoConditional(const char* text, int32_t sense);
    void DoElse();
    void DoEndif();
    Outcome DoInclude(const char* text, int32_t& token);
    void BadDirective(const char* text);
    void OpenSource();
    void CloseChild();

    AssemblyContext& m_context;
    IReader* m_reader;
    IWriter* m_writer;
    // The buffered characters live in a window that a match moves through; they are moved
    // back to its start only when the window's end is reached, or when a replacement text
    // does not fit in front of them.
    static constexpr int32_t WINDOW = 4 * BUFFER_SIZE;
    // Reads in words go past the end of a match: the symbol lookup reads a name in words of
    // eight bytes, and a short command word is copied in one move of sixteen.
    static constexpr int32_t SLACK = 15;
    // One more for the terminator after a match, and the slack.
    char m_window[WINDOW + 1 + SLACK] = {};
    uint16_t m_depthWindow[WINDOW] = {};
    char* m_text = m_window;                 // current match, then characters not consumed
    // Replacement text always goes in front of what is buffered, so the characters that
    // replacements produced are those from m_text up to m_replacedEnd, and consuming
    // characters needs no count of them; for each, the depth window says, at the character's
    // own offset, how deeply nested the replacement was that produced it. The others came from
    // the source.
    char* m_replacedEnd = m_window;
    int32_t m_buffered = 0;
    int32_t m_matchLength = 0;
    uint32_t m_matchLines = 0;               // line feeds in the match
    char m_savedChar = 0;                    // the character the match terminator covers
    int32_t m_previousChar = '\n';           // last character of the previous match
    uint32_t m_nameHash = 0;                 // of the name matched last
    StartCondition m_startCondition = NORMAL;
    bool m_notStarted = true;
    bool m_ended = false;
    bool m_readerEnded = false;              // the reader has reported its end
    bool m_cut = false;                      // a failed #include ended all input
    Scanner* m_child = nullptr;              // scanner of the included source, owned
    const Symbol* m_defined = nullptr;       // the constant #define made last
    char m_includeName[BUFFER_SIZE + 1] = {};  // registry name this source was acquired by
};
