// The scanner: NextToken, the longest-match rules written out by hand over byte classes, and
// the actions of the rules that work inside one source: tokens, comments, constant
// replacement and labels. The directives are in directives.cpp, the window over the source's
// bytes in scanner_window.h.
#include "scanner.h"
#include "scanner_window.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bytr_watch.h"
#include "messages.h"
#include "streams.h"
#include "symbols.h"

namespace {

// Byte classes of the matcher, one bit each.
enum : uint8_t {
    BLANK = 1,       // [ \t]
    NAME_START = 2,  // [A-Za-z_]
    NAME_PART = 4,   // [A-Za-z0-9_]
    DIGIT = 8,       // [0-9]
    HEX_DIGIT = 16,  // [0-9A-Fa-f]
    LINE_BYTE = 32,  // any byte but a line feed
    NOT_QUOTE = 64,  // any byte but '"'
};

constexpr std::array<uint8_t, 256> Classes() {
    std::array<uint8_t, 256> classes{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        const bool hex = digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        classes[c] = static_cast<uint8_t>((c == ' ' || c == '\t' ? BLANK : 0) | (letter ? NAME_START : 0) |
                                          (letter || digit ? NAME_PART : 0) | (digit ? DIGIT : 0) |
                                          (hex ? HEX_DIGIT : 0) | (c != '\n' ? LINE_BYTE : 0) |
                                          (c != '"' ? NOT_QUOTE : 0));
    }
    return classes;
}

constexpr std::array<uint8_t, 256> CLASSES = Classes();

// Whether c, a byte or a negative end mark, is of the class.
constexpr bool Is(int32_t c, uint8_t byteClass) { return c >= 0 && (CLASSES[static_cast<unsigned>(c)] & byteClass); }

// The words that are tokens of their own rather than names, when written whole.
struct Keyword {
    std::string_view text;
    Scanner::Action action;
    int32_t token;
};

constexpr Keyword KEYWORDS[] = {
    {"task", Scanner::Action::BLOCK_OPEN, TOK_TASK},
    {"endt", Scanner::Action::BLOCK_CLOSE, TOK_ENDT},
    {"sub", Scanner::Action::BLOCK_OPEN, TOK_SUB},
    {"ends", Scanner::Action::BLOCK_CLOSE, TOK_ENDS},
};

// The shortest and the longest keyword, which most names are not between.
constexpr std::array<int32_t, 2> KeywordLengths() {
    std::array<int32_t, 2> lengths{INT32_MAX, 0};
    for (const Keyword& keyword : KEYWORDS) {
        lengths[0] = std::min(lengths[0], static_cast<int32_t>(keyword.text.size()));
        lengths[1] = std::max(lengths[1], static_cast<int32_t>(keyword.text.size()));
    }
    return lengths;
}

constexpr std::array<int32_t, 2> KEYWORD_LENGTHS = KeywordLengths();

// What a directive word must be followed by, after at least one blank.
enum class Operand : uint8_t { NONE, NUMBER, NAME, QUOTED_NAME };

// The directive lines in the order they are tried: the word, its operand, the rest of the
// line anything. A line that none of them takes is an unrecognised directive.
struct DirectiveForm {
    const char* word;
    Operand operand;
    Scanner::Action action;
};

constexpr DirectiveForm DIRECTIVES[] = {
    {"line", Operand::NUMBER, Scanner::Action::LINE},
    {"include", Operand::QUOTED_NAME, Scanner::Action::INCLUDE},
    {"define", Operand::NAME, Scanner::Action::DEFINE},
    {"undef", Operand::NAME, Scanner::Action::UNDEF},
    {"ifdef", Operand::NAME, Scanner::Action::IFDEF},
    {"ifndef", Operand::NAME, Scanner::Action::IFNDEF},
    {"else", Operand::NONE, Scanner::Action::ELSE},
    {"endif", Operand::NONE, Scanner::Action::ENDIF},
};

// Where the operand of form starts in the line text, after the word and at least one
// blank, or the word's end for a form without one; -1 when the text does not begin so.
int32_t OperandStart(const DirectiveForm& form, const char* text, int32_t length) {
    const int32_t word = static_cast<int32_t>(std::strlen(form.word));
    if (length < word || std::memcmp(text, form.word, static_cast<size_t>(word)) != 0) return -1;
    if (form.operand == Operand::NONE) return word;
    int32_t at = word;
    while (at < length && Is(static_cast<unsigned char>(text[at]), BLANK)) ++at;
    if (at == word || at == length) return -1;
    const int32_t c = static_cast<unsigned char>(text[at]);
    const bool fits = form.operand == Operand::NUMBER ? Is(c, DIGIT)
                      : form.operand == Operand::NAME ? Is(c, NAME_START)
                                                      : c == '"';
    return fits ? at : -1;
}

}  // namespace

Scanner::Scanner(AssemblyContext& context, IReader* reader, IWriter* writer)
    : m_context(context), m_reader(reader), m_writer(writer) {}

// The tokens of this source and, in their places, those of the sources it includes.
int32_t Scanner::NextToken() {
    if (m_notStarted) {
        if (m_context.stopped) return 0;
        m_notStarted = false;
        OpenSource();
    }
    for (;;) {
        if (m_context.stopped) return 0;
        if (m_child != nullptr) {
            const int32_t token = m_child->NextToken();
            if (token != 0) {
                value = m_child->value;
                return token;
            }
            const bool cut = m_child->m_cut;
            CloseChild();
            if (cut) {
                m_cut = m_ended = true;
                return 0;
            }
            continue;
        }
        if (m_ended) return 0;

        m_context.macroExpansions = 0;
        int32_t token = 0;
        switch (Scan(token)) {
        case Outcome::TOKEN:
            return token;
        case Outcome::INCLUDED:
        case Outcome::CONTINUE:
            continue;
        case Outcome::END_OF_INPUT:
            break;
        }
        if (m_context.stopped) return 0;
        m_ended = true;
        // A last line without a line end still closes its statement.
        if (Active() && m_context.statementOpen) {
            m_context.statementOpen = false;
            value.number = line;
            return TOK_END;
        }
        return 0;
    }
}

void Scanner::Error(const char* format, ...) {
    char body[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(body, sizeof body, format, arguments);
    va_end(arguments);
    const size_t used = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof body - 1);
    body[used] = '\0';
    const char* ending = used > 0 && body[used - 1] == '\n' ? "" : "\n";
    if (line != 0) {
        AddMessage(m_context, SRC_ERR_SCANNER, "Error - line %-4ld: %s%s", static_cast<long>(line), body, ending);
    } else {
        AddMessage(m_context, SRC_ERR_SCANNER, "%s%s", body, ending);
    }
}

void Scanner::Output(int32_t c) {
    const char byte = static_cast<char>(c);
    m_writer->Write(&byte, 1);
}

void Scanner::FatalError(const char* text) {
    Error("%s", text);
    m_context.stopped = true;
}

bool Scanner::Active() const {
    const uint32_t depth = m_context.conditionalDepth;
    return depth == 0 || m_context.conditionalStates[depth - 1] == 1;
}

// The counter runs on past the largest number that #line can set, wrapping as a 32-bit
// counter does instead of overflowing.
// A line feed also renews the replacement budget: replaced text never holds one.
void Scanner::CountLines(uint32_t count) {
    line = static_cast<int32_t>(static_cast<uint32_t>(line) + count);
    if (count > 0) m_context.lineExpansions = 0;
}

// Where a line has begun, a blank is a match of the blank rule alone, whose action is
// nothing: a run of blanks is taken here at once instead of one match each.
[[gnu::always_inline]] inline void Scanner::SkipBlanks() {
    while (m_buffered > 0) {
        const int32_t c = static_cast<unsigned char>(m_text[0]);
        if (c != ' ' && c != '\t') return;
        m_previousChar = c;
        Consume(1);
    }
    // The buffer is empty: blanks read now are taken without being buffered, and the first
    // other character is buffered as the next match's first.
    if (m_readerEnded) return;
    char* const text = m_text;
    IReader* const reader = m_reader;
    for (;;) {
        if (!ReadInto(reader, text)) {
            m_readerEnded = true;
            return;
        }
        const int32_t c = static_cast<unsigned char>(*text);
        if (c != ' ' && c != '\t') {
            m_buffered = 1;
            return;
        }
        m_previousChar = c;
    }
}

// The end of a run of bytes of the class from at (at most the bytes buffered) on: the offset
// of the first byte not of it, which has been read then, or the end of the source;
// MATCH_OVERFLOW when the run fills the buffer. Inlined for each class, as most bytes of a
// source pass through here; visit is called with each byte of the run.
template <typename Visit>
[[gnu::always_inline]] inline int32_t Scanner::RunOf(int32_t at, uint8_t byteClass, Visit visit) {
    for (; at < m_buffered; ++at) {
        const char c = m_text[at];
        if (!Is(static_cast<unsigned char>(c), byteClass)) return at;
        visit(c);
    }
    if (m_readerEnded) return at;
    // The buffer's place and the reader stay in registers while the reader is called.
    char* const text = m_text;
    char* const full = text + BUFFER_SIZE;
    IReader* const reader = m_reader;
    for (char* p = text + at;; ++p) {
        if (p >= full) {
            m_buffered = BUFFER_SIZE;
            return MATCH_OVERFLOW;
        }
        if (!ReadInto(reader, p)) {
            m_readerEnded = true;
            m_buffered = static_cast<int32_t>(p - text);
            return m_buffered;
        }
        const char c = *p;
        if (!Is(static_cast<unsigned char>(c), byteClass)) {
            m_buffered = static_cast<int32_t>(p - text) + 1;
            return m_buffered - 1;
        }
        visit(c);
    }
}

[[gnu::always_inline]] inline int32_t Scanner::RunOf(int32_t at, uint8_t byteClass) {
    return RunOf(at, byteClass, [](char) {});
}

// RunOf for the name that begins at start, a buffered NAME_START, which also leaves in
// m_nameHash the symbol table's hash of its first HASH_KEY_LENGTH characters: the hash takes
// no pass of its own over the name, and only a name longer than that is hashed again.
[[gnu::always_inline]] inline int32_t Scanner::RunOfName(int32_t start) {
    uint32_t hash = HashTable::Step(0, m_text[start]);
    const int32_t end = RunOf(start + 1, NAME_PART, [&hash](char c) { hash = HashTable::Step(hash, c); });
    m_nameHash = end - start > HASH_KEY_LENGTH ? HashTable::FullHash(m_text + start) : hash;
    return end;
}

// Whether a byte was read at offset at of the current match (else the source ended there)
// and it is c.
bool Scanner::ReadAt(int32_t at, int32_t c) const {
    return at < m_buffered && static_cast<unsigned char>(m_text[at]) == c;
}

// A name of length characters: a keyword when written whole, else an identifier. A length
// of MATCH_OVERFLOW stays what it is.
[[gnu::always_inline]] inline Scanner::Found Scanner::Word(int32_t length) const {
    if (length >= KEYWORD_LENGTHS[0] && length <= KEYWORD_LENGTHS[1]) {
        const std::string_view word(m_text, static_cast<size_t>(length));
        for (const Keyword& keyword : KEYWORDS) {
            if (keyword.text == word) return {length, keyword.action, keyword.token};
        }
    }
    return {length, Action::IDENTIFIER, 0};
}

// A comment to the end of its line, of length characters: its match does nothing, so when
// the line end that stopped it follows, the comment is taken here at once and the line end
// is the match.
[[gnu::always_inline]] inline Scanner::Found Scanner::CommentBefore(int32_t length) {
    if (length == MATCH_OVERFLOW || !ReadAt(length, '\n')) return {length, Action::NOTHING, 0};
    m_previousChar = static_cast<unsigned char>(m_text[length - 1]);
    Consume(length);
    return {1, Action::LINE_END, 0};
}

// The rest of a directive line, from c, its first byte, on.
Scanner::Found Scanner::MatchDirective(int32_t c) {
    // A directive's rest takes no line feed of its own: a lone marker matches nothing.
    if (c == '\n') return {};
    const int32_t end = RunOf(1, LINE_BYTE);
    if (end == MATCH_OVERFLOW) return {MATCH_OVERFLOW};
    for (const DirectiveForm& form : DIRECTIVES) {
        const int32_t operand = OperandStart(form, m_text, end);
        if (operand < 0) continue;
        if (form.action != Action::INCLUDE) return {end, form.action, 0};
        const int32_t open = operand + 1;
        if (std::memchr(m_text + open, '"', static_cast<size_t>(end - open)) != nullptr) {
            return {end, Action::INCLUDE, 0};
        }
        // The quoted name may go on over line ends; when it is never closed, the first line
        // is an unrecognised directive after all.
        if (!ReadAt(end, '\n')) break;
        const int32_t close = RunOf(end + 1, NOT_QUOTE);
        if (close == MATCH_OVERFLOW) return {MATCH_OVERFLOW};
        if (!ReadAt(close, '"')) break;
        const int32_t rest = RunOf(close + 1, LINE_BYTE);
        if (rest == MATCH_OVERFLOW) return {MATCH_OVERFLOW};
        return {rest, Action::INCLUDE, 0};
    }
    return {end, Action::BAD_DIRECTIVE, 0};
}

// The longest match from the start of the buffer and the rule that takes it, reading as
// far as a longer match could still go and no further; length 0 when no rule takes the
// first byte or the source has ended.
[[gnu::always_inline]] inline Scanner::Found Scanner::Match() {
    const int32_t c = MatchChar(0);
    if (c < 0) return {};
    if (m_startCondition == DIRECTIVE) return MatchDirective(c);
    if (m_previousChar == '\n') {
        // Line start: directive markers and labels, which may start with blanks.
        if (c == '#') {
            return {RunOf(1, BLANK), Action::MARKER, 0};
        }
        if (Is(c, BLANK | NAME_START)) {
            const int32_t blanks = Is(c, BLANK) ? RunOf(1, BLANK) : 0;
            if (blanks == MATCH_OVERFLOW) return {MATCH_OVERFLOW};
            int32_t name = blanks;
            if (blanks < m_buffered && Is(static_cast<unsigned char>(m_text[blanks]), NAME_START)) {
                name = RunOfName(blanks);
                if (name == MATCH_OVERFLOW) return {MATCH_OVERFLOW};
                if (ReadAt(name, ':')) return {name + 1, Action::LABEL, 0};
            }
            // Not a label: the blanks are a match of no action, and a name is scanned as usual.
            // Before a name they are taken here at once, as that match would take them.
            if (blanks > 0 && name == blanks) return {blanks, Action::NOTHING, 0};
            if (blanks > 0) {
                m_previousChar = static_cast<unsigned char>(m_text[blanks - 1]);
                Consume(blanks);
            }
            return Word(name - blanks);
        }
    }
    if (Is(c, NAME_START)) return Word(RunOfName(0));
    if (Is(c, DIGIT)) {
        if (c == '0') {
            const int32_t next = MatchChar(1);
            if (next == 'x' || next == 'X') {
                if (!Is(MatchChar(2), HEX_DIGIT)) return {1, Action::NUMBER, TOK_NUMBER};
                return {RunOf(3, HEX_DIGIT), Action::NUMBER, TOK_NUMBER};
            }
        }
        return {RunOf(1, DIGIT), Action::NUMBER, TOK_NUMBER};
    }
    // The operators whose first character may be followed by a second one.
    const auto pair = [this](int32_t second, int32_t both, Action alone, int32_t single) -> Found {
        if (MatchChar(1) == second) return {2, Action::TOKEN, both};
        return {1, alone, single};
    };
    // No blank gets here: SkipBlanks has taken those within a line, and a line start's are
    // taken above.
    switch (c) {
    case ';':
        return CommentBefore(RunOf(1, LINE_BYTE));
    case '/': {
        const int32_t next = MatchChar(1);
        if (next == '/') return CommentBefore(RunOf(2, LINE_BYTE));
        if (next == '*') return {2, Action::COMMENT, 0};
        return {1, Action::TOKEN, '/'};
    }
    case '+':
    case '-':
        if (Is(MatchChar(1), DIGIT)) return {RunOf(2, DIGIT), Action::NUMBER, TOK_SIGNED_NUMBER};
        return {1, Action::TOKEN, c};
    case '(':
    case ')':
    case '*':
    case '~':
    case ',':
        return {1, Action::TOKEN, c};
    case '|': return pair('|', TOK_OR_OR, Action::TOKEN, '|');
    case '&': return pair('&', TOK_AND_AND, Action::TOKEN, '&');
    case '<': return pair('=', TOK_LESS_EQUAL, Action::TOKEN, '<');
    case '>': return pair('=', TOK_GREATER_EQUAL, Action::TOKEN, '>');
    case '=': return pair('=', TOK_EQUAL_EQUAL, Action::BAD_CHARACTER, 0);
    case '!': return pair('=', TOK_NOT_EQUAL, Action::BAD_CHARACTER, 0);
    case '\r':
        return {MatchChar(1) == '\n' ? 2 : 1, Action::LINE_END, 0};
    case '\n':
        return {1, Action::LINE_END, 0};
    default:
        return {1, Action::BAD_CHARACTER, 0};
    }
}

// The line feeds in a match, which are counted when it is consumed: a line end holds one,
// unless it is a lone carriage return, and an include line holds those of a quoted name that
// goes on over line ends.
[[gnu::always_inline]] inline uint32_t Scanner::LineFeeds(const Found& found) const {
    if (found.action == Action::LINE_END) return m_text[found.length - 1] == '\n';
    if (found.action != Action::INCLUDE) return 0;
    return static_cast<uint32_t>(std::count(m_text, m_text + found.length, '\n'));
}

// A watched translation runs its own copy of the loop, so that the loop of every other one
// has no test of its own for the watcher.
Scanner::Outcome Scanner::Scan(int32_t& token) {
    if (m_context.watcher != nullptr) [[unlikely]] return WatchedScan(token);
    return ScanMatches<false>(token);
}

[[gnu::noinline]] Scanner::Outcome Scanner::WatchedScan(int32_t& token) { return ScanMatches<true>(token); }

template <bool WATCHED>
[[gnu::always_inline]] inline Scanner::Outcome Scanner::ScanMatches(int32_t& token) {
    // NextToken has checked stopped, and every action that can set it is followed by a check.
    for (;;) {
        DropMatch();
        if (m_startCondition == NORMAL && m_previousChar != '\n') SkipBlanks();
        // Room for the longest match and its terminator, so that reading needs no check.
        if (m_text > m_window + (WINDOW - BUFFER_SIZE - 1)) MoveWindow(0);

        const Found found = Match();
        if (found.length == MATCH_OVERFLOW) {
            FatalError("Token buffer overflow");
            return Outcome::END_OF_INPUT;
        }
        if (found.length == 0) {
            if (m_buffered == 0) {
                if (EndOfSource()) return Outcome::END_OF_INPUT;
                m_readerEnded = false;
                continue;
            }
            // No rule takes this character: it goes to the writer as it is.
            m_matchLength = 1;
            m_matchLines = m_text[0] == '\n';
            m_savedChar = m_text[1];
            Output(static_cast<unsigned char>(m_text[0]));
            continue;
        }

        m_matchLength = found.length;
        m_matchLines = LineFeeds(found);
        m_savedChar = m_text[found.length];
        m_text[found.length] = '\0';
        if constexpr (WATCHED) WatchMatch(found);
        const Outcome outcome = RunAction(found, token);
        if constexpr (WATCHED) WatchOutcome(outcome, token);
        if (m_context.stopped) return Outcome::END_OF_INPUT;
        if (outcome != Outcome::CONTINUE) return outcome;
    }
}

[[gnu::always_inline]] inline Scanner::Outcome Scanner::RunAction(const Found& found, int32_t& token) {
    const bool active = Active();
    switch (found.action) {
    case Action::NOTHING:
        return Outcome::CONTINUE;
    case Action::COMMENT:
        if (active) SkipComment();
        return Outcome::CONTINUE;
    case Action::MARKER:
        m_startCondition = DIRECTIVE;
        return Outcome::CONTINUE;
    case Action::LINE:
    case Action::INCLUDE:
    case Action::DEFINE:
    case Action::UNDEF:
    case Action::IFDEF:
    case Action::IFNDEF:
    case Action::ELSE:
    case Action::ENDIF:
    case Action::BAD_DIRECTIVE:
        break;
    case Action::BLOCK_OPEN:
    case Action::BLOCK_CLOSE:
        if (!active) return Outcome::CONTINUE;
        m_context.mode = found.action == Action::BLOCK_OPEN ? MODE_IN_BLOCK : MODE_OUTSIDE;
        value.number = line;
        token = found.token;
        return Outcome::TOKEN;
    case Action::TOKEN:
        if (!active) return Outcome::CONTINUE;
        token = found.token;
        return Outcome::TOKEN;
    case Action::LABEL:
        if (active) DefineLabel();
        return Outcome::CONTINUE;
    case Action::IDENTIFIER:
        return active ? Identifier(token) : Outcome::CONTINUE;
    case Action::NUMBER:
        if (!active) return Outcome::CONTINUE;
        value.number = NumberOf(found.length);
        token = found.token;
        return Outcome::TOKEN;
    case Action::LINE_END:
        if (!active || !m_context.statementOpen) return Outcome::CONTINUE;
        m_context.statementOpen = false;
        value.number = line;
        token = TOK_END;
        return Outcome::TOKEN;
    case Action::BAD_CHARACTER:
        if (active) {
            AddMessage(m_context, SRC_ERR_UNRECOGNISED, "Error - line %-4ld: Unrecognised character '%s'\n",
                       static_cast<long>(line), m_text);
        }
        return Outcome::CONTINUE;
    }

    // Every directive rule ends the directive line; the conditionals work in skipped text too.
    m_startCondition = NORMAL;
    switch (found.action) {
    case Action::IFDEF:  DoConditional(m_text, 1); break;
    case Action::IFNDEF: DoConditional(m_text, 0); break;
    case Action::ELSE:   DoElse(); break;
    case Action::ENDIF:  DoEndif(); break;
    default:
        if (!active) break;
        if (found.action == Action::LINE) DoLine(m_text);
        if (found.action == Action::DEFINE) DoDefine(m_text);
        if (found.action == Action::UNDEF) DoUndef(m_text);
        if (found.action == Action::BAD_DIRECTIVE) BadDirective(m_text);
        if (found.action == Action::INCLUDE) return DoInclude(m_text, token);
        break;
    }
    return Outcome::CONTINUE;
}

// The watcher is told of a match before its action runs and of what it made after; kept out
// of line, so that the unwatched loop stays as it is.
[[gnu::noinline]] void Scanner::WatchMatch(const Found& found) {
    static_assert(BYTR_MATCH_BLANK == static_cast<int32_t>(Action::NOTHING) &&
                      BYTR_MATCH_MARKER == static_cast<int32_t>(Action::MARKER) &&
                      BYTR_MATCH_BAD_DIRECTIVE == static_cast<int32_t>(Action::BAD_DIRECTIVE) &&
                      BYTR_MATCH_LABEL == static_cast<int32_t>(Action::LABEL) &&
                      BYTR_MATCH_BAD_CHARACTER == static_cast<int32_t>(Action::BAD_CHARACTER),
                  "the watched kinds follow the scanner's actions");
    const int32_t replaced = Replaced();
    const bool active = Active();
    m_context.watcher->Matched(BytrMatch{m_reader, static_cast<int32_t>(found.action), line, found.length,
                                         std::min(replaced, found.length), m_buffered - replaced, active});
    m_defined = nullptr;
}

[[gnu::noinline]] void Scanner::WatchOutcome(Outcome outcome, int32_t token) {
    BytrActed acted{outcome == Outcome::TOKEN ? token : 0, 0, nullptr};
    if (acted.token == TOK_NUMBER || acted.token == TOK_SIGNED_NUMBER ||
        (acted.token >= TOK_END && acted.token <= TOK_ENDS)) {
        acted.number = value.number;
    }
    if (m_defined != nullptr) acted.definedText = m_defined->text != nullptr ? m_defined->text : "";
    m_context.watcher->Acted(acted);
}

// Skips a block comment up to its "*/", taking the characters already buffered first.
void Scanner::SkipComment() {
    DropMatch();
    int32_t taken = 0;
    int32_t previous = 0;
    bool closed = false;
    while (!closed) {
        int32_t c = -1;
        if (taken < m_buffered) {
            c = static_cast<unsigned char>(m_text[taken++]);
        } else if (!m_readerEnded) {
            c = ReadChar();
        }
        if (c < 0) {
            m_readerEnded = true;
            break;
        }
        if (c == '\n') CountLines(1);
        m_previousChar = c;
        closed = previous == '*' && c == '/';
        previous = c;
    }
    Consume(taken);
    if (!closed) Error("end of file in comment");
}

// Whether a constant met at the given nesting depth is replaced now. Besides the count per
// token request, replacement stops at a nesting depth or a number per line that no real
// source reaches, and for a constant already reported circular while the same identifier of
// the source is replaced.
[[gnu::always_inline]] inline bool Scanner::Expandable(const Symbol* symbol, uint16_t depth) const {
    const Symbol* const* reported = m_context.circular;
    if (std::find(reported, reported + m_context.circularCount, symbol) != reported + m_context.circularCount) {
        return false;
    }
    return m_context.macroExpansions <= MAX_EXPANSIONS && depth <= MAX_NESTING &&
           m_context.lineExpansions <= LINE_EXPANSIONS;
}

namespace {

// Whether text is decimal digits and blanks after them. Pushed back in front of the
// character that ended a name, such a text would be scanned as one number and blanks that
// make no token, so the number is delivered at once instead.
bool IsPlainNumber(const char* text) {
    const char* end = text;
    while (*end >= '0' && *end <= '9') ++end;
    if (end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

}  // namespace

// A defined constant is replaced by its text; any other name is the statement's command
// word, or a symbol when the statement has begun.
[[gnu::always_inline]] inline Scanner::Outcome Scanner::Identifier(int32_t& token) {
    const MatchedName name{m_text, m_matchLength, m_nameHash};
    Symbol* symbol = LookupSymbol(m_context.symbols, name);
    const uint16_t depth = Replaced() > 0 ? Depths()[0] : 0;
    if (depth == 0) m_context.circularCount = 0;  // a new identifier of the source
    if (symbol != nullptr && (symbol->flags & SYM_MACRO) && Expandable(symbol, depth)) {
        // Only a runaway replacement names the constant, once its text has taken the name's
        // place in the buffer.
        const bool runaway = m_context.macroExpansions + 1 > MAX_EXPANSIONS || depth + 1u > MAX_NESTING ||
                             m_context.lineExpansions + 1 > LINE_EXPANSIONS;
        char constant[BUFFER_SIZE + 1];
        if (runaway) std::memcpy(constant, m_text, static_cast<size_t>(m_matchLength) + 1);
        DropMatch();
        const char* const text = symbol->text != nullptr ? symbol->text : "";
        const int32_t length = symbol->textLength;
        if (symbol->plainNumber < 0) {
            symbol->plainNumber = IsPlainNumber(text);
            symbol->number = symbol->plainNumber ? ConvertNumber(text) : 0;
        }
        const bool number = m_buffered + length <= BUFFER_SIZE && symbol->plainNumber;
        if (!number && !PushBack(text, length, static_cast<uint16_t>(depth + 1))) {
            FatalError("Push-back buffer overflow");
            return Outcome::END_OF_INPUT;
        }
        ++m_context.lineExpansions;
        ++m_context.macroExpansions;
        if (runaway) {
            AddMessage(m_context, SRC_ERR_MACRO_LOOP, "Error - line %-4ld: Possible circular macro '%s'\n",
                       static_cast<long>(line), constant);
            if (m_context.circularCount < std::size(m_context.circular)) {
                m_context.circular[m_context.circularCount++] = symbol;
            }
        }
        if (number) {
            value.number = symbol->number;
            token = TOK_NUMBER;
            return Outcome::TOKEN;
        }
        return Outcome::CONTINUE;
    }

    if (m_context.statementOpen) {
        if (symbol == nullptr) symbol = CreateSymbol(m_context.symbols, name, nullptr);
        if (symbol == nullptr) {
            m_context.stopped = true;
            return Outcome::END_OF_INPUT;
        }
        if (symbol->flags == SYM_FRESH) symbol->flags = SYM_LABEL | SYM_FORWARD;
        value.symbol = symbol;
        token = TOK_SYMBOL;
        return Outcome::TOKEN;
    }

    char* word = m_context.words.Take();
    if (word == nullptr) {
        m_context.stopped = true;
        return Outcome::END_OF_INPUT;
    }
    // A command word is short: one fixed move takes it with its terminator, reading at most
    // into the window's slack after a match.
    constexpr size_t SHORT_WORD = 16;
    static_assert(SHORT_WORD <= BUFFER_SIZE + 1 && SHORT_WORD <= SLACK + 1);
    if (m_matchLength < static_cast<int32_t>(SHORT_WORD)) {
        std::memcpy(word, m_text, SHORT_WORD);
    } else {
        std::memcpy(word, m_text, static_cast<size_t>(m_matchLength) + 1);
    }
    m_context.statementOpen = true;
    value.word = word;
    token = TOK_COMMAND;
    return Outcome::TOKEN;
}

// A label gets the address of the statement that follows it in its block.
void Scanner::DefineLabel() {
    if (m_context.mode != MODE_IN_BLOCK) {
        AddMessage(m_context, SRC_ERR_LABEL_PLACE, "Error - line %-4ld: Labels only allowed inside structures\n",
                   static_cast<long>(line));
        return;
    }
    const char* start = m_text;
    while (Is(static_cast<unsigned char>(*start), BLANK)) ++start;
    const int32_t length = static_cast<int32_t>(m_text + m_matchLength - 1 - start);

    Symbol* symbol = FindOrCreate(m_context.symbols, MatchedName{start, length, m_nameHash}, nullptr);
    if (symbol == nullptr) {
        m_context.stopped = true;
        return;
    }
    if (symbol->flags == SYM_FRESH) symbol->flags = SYM_LABEL;
    if ((symbol->flags & SYM_ADDRESS) || !(symbol->flags & SYM_LABEL)) {
        AddMessage(m_context, SRC_ERR_LABEL, "Error - line %-4ld: Address label \"%.*s\" @ %ld already defined (== %ld)\n",
                   static_cast<long>(line), static_cast<int>(length), start, static_cast<long>(m_context.address),
                   static_cast<long>(symbol->value));
    }
    symbol->flags |= SYM_ADDRESS;
    symbol->value = m_context.address;
    symbol->line = line;
}

namespace {

// Per byte: its value as a digit of a base up to 16, or -1.
constexpr std::array<int8_t, 256> DigitValues() {
    std::array<int8_t, 256> values{};
    for (unsigned c = 0; c < 256; ++c) {
        values[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1);
    }
    return values;
}

constexpr std::array<int8_t, 256> DIGIT_VALUES = DigitValues();

int32_t DigitValue(char c) { return DIGIT_VALUES[static_cast<unsigned char>(c)]; }

}  // namespace

// The value of the number matched: most are a few decimal digits, which need none of the
// rules of bases and clamping, since nine digits cannot overflow.
[[gnu::always_inline]] inline int32_t Scanner::NumberOf(int32_t length) const {
    if (length > 9 || m_text[0] < '1' || m_text[0] > '9') return ConvertNumber(m_text);
    int32_t number = 0;
    for (int32_t i = 0; i < length; ++i) number = number * 10 + (m_text[i] - '0');
    return number;
}

// Converts with automatic base (0x hexadecimal, a leading 0 octal, else decimal), stopping
// at the first character that is not a digit of the base, and clamps to 32 signed bits.
int32_t Scanner::ConvertNumber(const char* text) {
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    int32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && DigitValue(text[2]) >= 0) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;
    }
    constexpr uint64_t CEILING = uint64_t{1} << 32;  // anything above the 32-bit range clamps alike
    uint64_t magnitude = 0;
    for (int32_t digit = DigitValue(*text); digit >= 0 && digit < base; digit = DigitValue(*++text)) {
        magnitude = std::min(magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit), CEILING);
    }
    if (negative) {
        return magnitude > uint64_t{INT32_MAX} ? INT32_MIN : -static_cast<int32_t>(magnitude);
    }
    return magnitude > uint64_t{INT32_MAX} ? INT32_MAX : static_cast<int32_t>(magnitude);
}
