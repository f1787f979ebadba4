// The longest-match automaton over the scanner's rule table, and the actions of the rules
// that work inside one source: tokens, comments, constant replacement and labels.
#include "scanner.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "streams.h"
#include "symbols.h"

namespace {

// A set of byte values.
struct CharSet {
    uint64_t bits[4] = {};

    constexpr void Add(unsigned c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
    constexpr bool Has(unsigned c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    constexpr void Invert() {
        for (uint64_t& word : bits) word = ~word;
    }
};

enum class Repeat : uint8_t { ONE, STAR, PLUS };

struct Element {
    CharSet set;
    Repeat repeat = Repeat::ONE;
};

constexpr int32_t MAX_ELEMENTS = 16;

// A pattern is a sequence of character sets, each taken once, any number of times or at
// least once. Its matcher state is the set of element boundaries reached, one bit each.
struct Pattern {
    int32_t count = 0;
    Element elements[MAX_ELEMENTS] = {};
    uint32_t start = 0;     // boundaries reached before any character
    uint32_t outgoing = 0;  // boundaries from which another character can be taken
};

constexpr uint32_t Bit(int32_t boundary) { return uint32_t{1} << boundary; }

constexpr uint32_t Closure(const Pattern& pattern, uint32_t state) {
    for (int32_t k = 0; k < pattern.count; ++k) {
        if ((state & Bit(k)) && pattern.elements[k].repeat == Repeat::STAR) state |= Bit(k + 1);
    }
    return state;
}

constexpr unsigned LiteralChar(const char*& p) {
    if (*p == '\\') ++p;
    return static_cast<unsigned char>(*p++);
}

// Compiles the pattern notation of the rule table: literal characters, '\' before a
// character that is special here, '.' for anything but a line feed, [...] and [^...] with
// ranges, each optionally followed by '*' or '+'.
constexpr Pattern Compile(const char* p) {
    Pattern pattern;
    while (*p != '\0') {
        CharSet set;
        if (*p == '.') {
            ++p;
            set.Add('\n');
            set.Invert();
        } else if (*p == '[') {
            ++p;
            const bool negate = *p == '^';
            if (negate) ++p;
            while (*p != ']') {
                const unsigned low = LiteralChar(p);
                unsigned high = low;
                if (*p == '-' && p[1] != ']') {
                    ++p;
                    high = LiteralChar(p);
                }
                for (unsigned c = low; c <= high; ++c) set.Add(c);
            }
            ++p;
            if (negate) set.Invert();
        } else {
            set.Add(LiteralChar(p));
        }
        Repeat repeat = Repeat::ONE;
        if (*p == '*' || *p == '+') repeat = *p++ == '*' ? Repeat::STAR : Repeat::PLUS;
        pattern.elements[pattern.count++] = Element{set, repeat};
    }
    pattern.start = Closure(pattern, Bit(0));
    for (int32_t k = 0; k <= pattern.count; ++k) {
        if (k < pattern.count || pattern.elements[k - 1].repeat != Repeat::ONE) pattern.outgoing |= Bit(k);
    }
    return pattern;
}

constexpr uint32_t Step(const Pattern& pattern, uint32_t state, unsigned c) {
    uint32_t next = 0;
    for (int32_t k = 0; k < pattern.count; ++k) {
        const Element& element = pattern.elements[k];
        if (!element.set.Has(c)) continue;
        if (state & Bit(k)) next |= Bit(k + 1);
        if (element.repeat != Repeat::ONE && (state & Bit(k + 1))) next |= Bit(k + 1);
    }
    return Closure(pattern, next);
}

// Where a rule applies: source text anywhere, source text at a line start only, or the
// rest of a directive line.
enum class Where : uint8_t { NORMAL, LINE_START, DIRECTIVE };

enum class Action : uint8_t {
    NOTHING,        // blanks and comments to the end of the line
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

struct Rule {
    int32_t number;  // the priority: among matches of one length the lowest number wins
    Where where;
    Action action;
    int32_t token;
    Pattern pattern;
};

constexpr Rule R(int32_t number, Where where, const char* pattern, Action action, int32_t token = 0) {
    return Rule{number, where, action, token, Compile(pattern)};
}

#define NAME "[A-Za-z_][A-Za-z0-9_]*"

// Rows sorted by rule number; a rule with alternatives has one row per alternative.
constexpr Rule RULES[] = {
    R( 0, Where::NORMAL,     "[ \t]",                      Action::NOTHING),
    R( 1, Where::NORMAL,     ";.*",                        Action::NOTHING),
    R( 1, Where::NORMAL,     "//.*",                       Action::NOTHING),
    R( 2, Where::NORMAL,     "/\\*",                       Action::COMMENT),
    R( 3, Where::LINE_START, "#[ \t]*",                    Action::MARKER),
    R( 4, Where::DIRECTIVE,  "line[ \t]+[0-9].*",          Action::LINE),
    R( 5, Where::DIRECTIVE,  "include[ \t]+\"[^\"]*\".*",  Action::INCLUDE),
    R( 6, Where::DIRECTIVE,  "define[ \t]+" NAME ".*",     Action::DEFINE),
    R( 7, Where::DIRECTIVE,  "undef[ \t]+" NAME ".*",      Action::UNDEF),
    R( 8, Where::DIRECTIVE,  "ifdef[ \t]+" NAME ".*",      Action::IFDEF),
    R( 9, Where::DIRECTIVE,  "ifndef[ \t]+" NAME ".*",     Action::IFNDEF),
    R(10, Where::DIRECTIVE,  "else.*",                     Action::ELSE),
    R(11, Where::DIRECTIVE,  "endif.*",                    Action::ENDIF),
    R(12, Where::DIRECTIVE,  ".*",                         Action::BAD_DIRECTIVE),
    R(13, Where::NORMAL,     "task",                       Action::BLOCK_OPEN,  TOK_TASK),
    R(14, Where::NORMAL,     "endt",                       Action::BLOCK_CLOSE, TOK_ENDT),
    R(15, Where::NORMAL,     "sub",                        Action::BLOCK_OPEN,  TOK_SUB),
    R(16, Where::NORMAL,     "ends",                       Action::BLOCK_CLOSE, TOK_ENDS),
    R(17, Where::NORMAL,     "(",                          Action::TOKEN,       '('),
    R(18, Where::NORMAL,     ")",                          Action::TOKEN,       ')'),
    R(19, Where::NORMAL,     "\\+",                        Action::TOKEN,       '+'),
    R(20, Where::NORMAL,     "-",                          Action::TOKEN,       '-'),
    R(21, Where::NORMAL,     "\\*",                        Action::TOKEN,       '*'),
    R(22, Where::NORMAL,     "/",                          Action::TOKEN,       '/'),
    R(23, Where::NORMAL,     "~",                          Action::TOKEN,       '~'),
    R(24, Where::NORMAL,     "|",                          Action::TOKEN,       '|'),
    R(25, Where::NORMAL,     "&",                          Action::TOKEN,       '&'),
    R(26, Where::NORMAL,     "||",                         Action::TOKEN,       TOK_OR_OR),
    R(27, Where::NORMAL,     "&&",                         Action::TOKEN,       TOK_AND_AND),
    R(28, Where::NORMAL,     "<",                          Action::TOKEN,       '<'),
    R(29, Where::NORMAL,     ">",                          Action::TOKEN,       '>'),
    R(30, Where::NORMAL,     "<=",                         Action::TOKEN,       TOK_LESS_EQUAL),
    R(31, Where::NORMAL,     ">=",                         Action::TOKEN,       TOK_GREATER_EQUAL),
    R(32, Where::NORMAL,     "==",                         Action::TOKEN,       TOK_EQUAL_EQUAL),
    R(33, Where::NORMAL,     "!=",                         Action::TOKEN,       TOK_NOT_EQUAL),
    R(34, Where::LINE_START, "[ \t]*" NAME ":",            Action::LABEL),
    R(35, Where::NORMAL,     NAME,                         Action::IDENTIFIER),
    R(36, Where::NORMAL,     "0[xX][0-9A-Fa-f]+",          Action::NUMBER,      TOK_NUMBER),
    R(36, Where::NORMAL,     "[0-9]+",                     Action::NUMBER,      TOK_NUMBER),
    R(37, Where::NORMAL,     "[\\+\\-][0-9]+",             Action::NUMBER,      TOK_SIGNED_NUMBER),
    R(38, Where::NORMAL,     ",",                          Action::TOKEN,       ','),
    R(39, Where::NORMAL,     "\r\n",                       Action::LINE_END),
    R(39, Where::NORMAL,     "\n",                         Action::LINE_END),
    R(39, Where::NORMAL,     "\r",                         Action::LINE_END),
    R(40, Where::NORMAL,     ".",                          Action::BAD_CHARACTER),
};

#undef NAME

constexpr int32_t ROW_COUNT = static_cast<int32_t>(sizeof RULES / sizeof RULES[0]);
constexpr uint8_t NO_ROW = 0xFF;  // no rule accepts after this character
static_assert(ROW_COUNT < NO_ROW, "a row index must fit the state buffer");

// The first accepting row is the winner, so the rows must keep the priority order.
constexpr bool RulesInPriorityOrder() {
    for (int32_t i = 1; i < ROW_COUNT; ++i) {
        if (RULES[i].number < RULES[i - 1].number || RULES[i].number > RULES[i - 1].number + 1) return false;
    }
    return RULES[0].number == 0 && RULES[ROW_COUNT - 1].number == 40;
}
static_assert(RulesInPriorityOrder(), "rules 0-40 in order, alternatives side by side");

constexpr int32_t MATCH_OVERFLOW = -2;

constexpr bool Applies(Where where, Scanner::StartCondition condition, bool atLineStart) {
    if (condition == Scanner::DIRECTIVE) return where == Where::DIRECTIVE;
    return where == Where::NORMAL || (where == Where::LINE_START && atLineStart);
}

// The rows as one deterministic automaton, built by the compiler: a state is the set of
// boundaries that each row still matching has reached, so a character costs one table step
// instead of a step of every row.
struct Automaton {
    static constexpr uint8_t DEAD = 0xFF;  // no row matches any more
    static constexpr int32_t MAX_STATES = DEAD;

    constexpr uint8_t Start(Scanner::StartCondition condition, bool atLineStart) const {
        return start[condition == Scanner::DIRECTIVE ? 2 : atLineStart ? 1 : 0];
    }
    constexpr uint8_t Next(uint8_t state, unsigned c) const { return next[state][c]; }
    // The lowest row that accepts in this state, or NO_ROW.
    constexpr uint8_t Best(uint8_t state) const { return best[state]; }
    // Whether some row can take another character.
    constexpr bool CanGrow(uint8_t state) const { return canGrow[state]; }

    uint8_t next[MAX_STATES][256] = {};
    uint8_t best[MAX_STATES] = {};
    bool canGrow[MAX_STATES] = {};
    uint8_t start[3] = {};
    int32_t count = 0;
    bool complete = true;  // false when the rows make more states than the table holds
};

// Finds the states from the three start states on, keeping each state's key (what every row
// has reached) only while it builds.
class AutomatonBuilder {
public:
    constexpr AutomatonBuilder() {
        FindClasses();
        m_result.start[0] = StartState(Scanner::NORMAL, false);
        m_result.start[1] = StartState(Scanner::NORMAL, true);
        m_result.start[2] = StartState(Scanner::DIRECTIVE, false);
        for (int32_t state = 0; state < m_result.count && m_result.complete; ++state) {
            uint8_t classNext[256] = {};
            for (int32_t k = 0; k < m_classCount; ++k) {
                const unsigned c = m_representative[k];
                Key next{};
                bool alive = false;
                for (int32_t i = 0; i < ROW_COUNT; ++i) {
                    if (m_keys[state][i] == 0) continue;
                    next[i] = Step(RULES[i].pattern, m_keys[state][i], c);
                    alive = alive || next[i] != 0;
                }
                classNext[k] = alive ? Add(next) : Automaton::DEAD;
            }
            for (unsigned c = 0; c < 256; ++c) m_result.next[state][c] = classNext[m_class[c]];
        }
    }

    constexpr const Automaton& Result() const { return m_result; }

private:
    static constexpr int32_t SLOTS = 512;  // open addressing over the keys, more than twice MAX_STATES

    using Key = std::array<uint32_t, ROW_COUNT>;

    constexpr uint8_t StartState(Scanner::StartCondition condition, bool atLineStart) {
        Key key{};
        for (int32_t i = 0; i < ROW_COUNT; ++i) {
            if (Applies(RULES[i].where, condition, atLineStart)) key[i] = RULES[i].pattern.start;
        }
        return Add(key);
    }

    // The state of key, made when it is new.
    constexpr uint8_t Add(const Key& key) {
        uint32_t hash = 2166136261u;
        for (const uint32_t word : key) hash = (hash ^ word) * 16777619u;
        for (uint32_t slot = hash % SLOTS;; slot = (slot + 1) % SLOTS) {
            if (m_slots[slot] == 0) {
                if (m_result.count == Automaton::MAX_STATES) {
                    m_result.complete = false;
                    return Automaton::DEAD;
                }
                const auto state = static_cast<uint8_t>(m_result.count++);
                m_slots[slot] = static_cast<uint8_t>(state + 1);
                m_keys[state] = key;
                m_result.best[state] = NO_ROW;
                for (int32_t i = 0; i < ROW_COUNT; ++i) {
                    const Pattern& pattern = RULES[i].pattern;
                    if (m_result.best[state] == NO_ROW && (key[i] & Bit(pattern.count))) {
                        m_result.best[state] = static_cast<uint8_t>(i);
                    }
                    if (key[i] & pattern.outgoing) m_result.canGrow[state] = true;
                }
                return state;
            }
            if (m_keys[m_slots[slot] - 1] == key) return static_cast<uint8_t>(m_slots[slot] - 1);
        }
    }

    // Bytes that every character set of every row takes alike share a class, and so a
    // transition: the sets are few, so the classes are far fewer than the bytes.
    constexpr void FindClasses() {
        m_classCount = 1;  // all bytes in class 0 to begin with
        for (const Rule& rule : RULES) {
            for (int32_t e = 0; e < rule.pattern.count; ++e) {
                const CharSet& set = rule.pattern.elements[e].set;
                // A class that the set splits gives its members inside the set a new class.
                int32_t split[256] = {};
                for (int32_t k = 0; k < 256; ++k) split[k] = -1;
                bool firstIn[256] = {};
                bool seen[256] = {};
                for (unsigned c = 0; c < 256; ++c) {
                    const uint8_t k = m_class[c];
                    if (!seen[k]) {
                        seen[k] = true;
                        firstIn[k] = set.Has(c);
                    } else if (set.Has(c) != firstIn[k]) {
                        if (split[k] < 0) split[k] = m_classCount++;
                        m_class[c] = static_cast<uint8_t>(split[k]);
                    }
                }
            }
        }
        bool found[256] = {};
        for (unsigned c = 0; c < 256; ++c) {
            if (!found[m_class[c]]) {
                found[m_class[c]] = true;
                m_representative[m_class[c]] = static_cast<uint8_t>(c);
            }
        }
    }

    Automaton m_result;
    uint8_t m_class[256] = {};
    uint8_t m_representative[256] = {};
    int32_t m_classCount = 0;
    Key m_keys[Automaton::MAX_STATES] = {};
    uint8_t m_slots[SLOTS] = {};  // state + 1, 0 when free
};

constexpr Automaton kAutomaton = AutomatonBuilder().Result();
static_assert(kAutomaton.complete, "the rule rows make more states than the automaton holds");

// Whether a match of the row can hold a line feed, which only then must be counted.
constexpr bool MayHoldLineFeed(int32_t row) {
    const Pattern& pattern = RULES[row].pattern;
    for (int32_t e = 0; e < pattern.count; ++e) {
        if (pattern.elements[e].set.Has('\n')) return true;
    }
    return false;
}

constexpr std::array<bool, ROW_COUNT> LineFeedRows() {
    std::array<bool, ROW_COUNT> rows{};
    for (int32_t i = 0; i < ROW_COUNT; ++i) rows[i] = MayHoldLineFeed(i);
    return rows;
}

constexpr std::array<bool, ROW_COUNT> kLineFeedRows = LineFeedRows();

// What the scanner's run of blanks relies on: away from a line start, a blank is matched by
// the first row alone, which does nothing, and no longer match starts with it.
constexpr bool BlankIsAMatchOfItsOwn(unsigned blank) {
    const uint8_t state = kAutomaton.Next(kAutomaton.Start(Scanner::NORMAL, false), blank);
    return state != Automaton::DEAD && kAutomaton.Best(state) == 0 && !kAutomaton.CanGrow(state) &&
           RULES[0].action == Action::NOTHING;
}
static_assert(BlankIsAMatchOfItsOwn(' ') && BlankIsAMatchOfItsOwn('\t'));

}  // namespace

Scanner::Scanner(AssemblyContext& context, IReader* reader, IWriter* writer)
    : m_context(context), m_reader(reader), m_writer(writer) {}

int32_t Scanner::ReadChar() {
    unsigned char c = 0;
    if (m_reader->Read(&c, 1) == 0) return -1;
    return c;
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

// Consumes the previous match: its line feeds are counted and its last character decides
// whether the next match starts a line.
void Scanner::DropMatch() {
    if (m_matchLength == 0) return;
    m_text[m_matchLength] = m_savedChar;
    if (m_matchMayHoldLineFeed) CountLines(static_cast<uint32_t>(std::count(m_text, m_text + m_matchLength, '\n')));
    m_previousChar = static_cast<unsigned char>(m_text[m_matchLength - 1]);
    Consume(m_matchLength);
    m_matchLength = 0;
}

// Takes count characters off the front of the buffer.
void Scanner::Consume(int32_t count) {
    m_buffered -= count;
    if (m_buffered == 0) {
        m_text = m_window;
        m_depths = m_depthWindow;
    } else {
        m_text += count;
        m_depths += count;
    }
}

// Moves the buffered characters to offset in the window.
void Scanner::MoveWindow(int32_t offset) {
    std::memmove(m_window + offset, m_text, static_cast<size_t>(m_buffered));
    std::memmove(m_depthWindow + offset, m_depths, sizeof m_depths[0] * static_cast<size_t>(m_buffered));
    m_text = m_window + offset;
    m_depths = m_depthWindow + offset;
}

// The character at offset at of the current match, read from the source when the buffer
// holds no more; -1 at the end of the source, MATCH_OVERFLOW when the buffer is full. The
// window has room for a whole match from where the match starts. Inlined into the matching
// loop, which reads a byte at a time.
[[gnu::always_inline]] inline int32_t Scanner::MatchChar(int32_t at) {
    if (at < m_buffered) return static_cast<unsigned char>(m_text[at]);
    if (at >= BUFFER_SIZE) return MATCH_OVERFLOW;
    if (m_readerEnded) return -1;
    const int32_t c = ReadChar();
    if (c < 0) {
        m_readerEnded = true;
        return -1;
    }
    m_depths[m_buffered] = 0;
    m_text[m_buffered++] = static_cast<char>(c);
    return c;
}

bool Scanner::PushBack(const char* text, uint16_t depth) {
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (m_buffered + length > BUFFER_SIZE) return false;
    if (m_text - m_window < length) MoveWindow(length);
    m_text -= length;
    m_depths -= length;
    std::memcpy(m_text, text, static_cast<size_t>(length));
    std::fill_n(m_depths, length, depth);
    m_buffered += length;
    return true;
}

// Where a line has begun, a blank is a match of the blank rule alone, whose action is
// nothing: a run of blanks is taken here at once instead of one match each.
void Scanner::SkipBlanks() {
    while (m_buffered > 0) {
        const int32_t c = static_cast<unsigned char>(m_text[0]);
        if (c != ' ' && c != '\t') return;
        m_previousChar = c;
        Consume(1);
    }
    // The buffer is empty: blanks read now are taken without being buffered, and the first
    // other character is buffered as the next match's first.
    while (!m_readerEnded) {
        const int32_t c = ReadChar();
        if (c < 0) {
            m_readerEnded = true;
            return;
        }
        if (c != ' ' && c != '\t') {
            m_depths[0] = 0;
            m_text[0] = static_cast<char>(c);
            m_buffered = 1;
            return;
        }
        m_previousChar = c;
    }
}

Scanner::Outcome Scanner::Scan(int32_t& token) {
    for (;;) {
        if (m_context.stopped) return Outcome::END_OF_INPUT;
        DropMatch();
        if (m_startCondition == NORMAL && m_previousChar != '\n') SkipBlanks();
        // Room for the longest match and its terminator, so that reading needs no check.
        if (m_text - m_window + BUFFER_SIZE + 1 > WINDOW) MoveWindow(0);

        const Automaton& automaton = kAutomaton;
        uint8_t state = automaton.Start(m_startCondition, m_previousChar == '\n');
        int32_t length = 0;
        int32_t accepted = 0;
        uint8_t row = NO_ROW;
        bool canGrow = true;
        while (canGrow) {
            const int32_t c = length < m_buffered ? static_cast<unsigned char>(m_text[length]) : MatchChar(length);
            if (c == MATCH_OVERFLOW) {
                FatalError("Token buffer overflow");
                return Outcome::END_OF_INPUT;
            }
            if (c < 0) break;
            state = automaton.Next(state, static_cast<unsigned>(c));
            if (state == Automaton::DEAD) break;
            ++length;
            if (automaton.Best(state) != NO_ROW) {
                accepted = length;
                row = automaton.Best(state);
            }
            canGrow = automaton.CanGrow(state);
        }

        if (accepted == 0) {
            if (m_buffered == 0) {
                if (EndOfSource()) return Outcome::END_OF_INPUT;
                m_readerEnded = false;
                continue;
            }
            // No rule takes this character: it goes to the writer as it is.
            m_matchLength = 1;
            m_matchMayHoldLineFeed = true;
            m_savedChar = m_text[1];
            Output(static_cast<unsigned char>(m_text[0]));
            continue;
        }

        m_matchLength = accepted;
        m_matchMayHoldLineFeed = kLineFeedRows[row];
        m_savedChar = m_text[accepted];
        m_text[accepted] = '\0';
        const Outcome outcome = RunAction(row, token);
        if (m_context.stopped) return Outcome::END_OF_INPUT;
        if (outcome != Outcome::CONTINUE) return outcome;
    }
}

Scanner::Outcome Scanner::RunAction(int32_t row, int32_t& token) {
    const Rule& rule = RULES[row];
    const bool active = Active();
    switch (rule.action) {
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
        m_context.mode = rule.action == Action::BLOCK_OPEN ? MODE_IN_BLOCK : MODE_OUTSIDE;
        value.number = line;
        token = rule.token;
        return Outcome::TOKEN;
    case Action::TOKEN:
        if (!active) return Outcome::CONTINUE;
        token = rule.token;
        return Outcome::TOKEN;
    case Action::LABEL:
        if (active) DefineLabel();
        return Outcome::CONTINUE;
    case Action::IDENTIFIER:
        return active ? Identifier(token) : Outcome::CONTINUE;
    case Action::NUMBER:
        if (!active) return Outcome::CONTINUE;
        value.number = ConvertNumber(m_text);
        token = rule.token;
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
    switch (rule.action) {
    case Action::IFDEF:  DoConditional(m_text, 1); break;
    case Action::IFNDEF: DoConditional(m_text, 0); break;
    case Action::ELSE:   DoElse(); break;
    case Action::ENDIF:  DoEndif(); break;
    default:
        if (!active) break;
        if (rule.action == Action::LINE) DoLine(m_text);
        if (rule.action == Action::DEFINE) DoDefine(m_text);
        if (rule.action == Action::UNDEF) DoUndef(m_text);
        if (rule.action == Action::BAD_DIRECTIVE) BadDirective(m_text);
        if (rule.action == Action::INCLUDE) return DoInclude(m_text, token);
        break;
    }
    return Outcome::CONTINUE;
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
bool Scanner::Expandable(const Symbol* symbol, uint16_t depth) const {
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
Scanner::Outcome Scanner::Identifier(int32_t& token) {
    Symbol* symbol = LookupSymbol(m_context.symbols, m_text);
    const uint16_t depth = m_depths[0];
    if (depth == 0) m_context.circularCount = 0;  // a new identifier of the source
    if (symbol != nullptr && (symbol->flags & SYM_MACRO) && Expandable(symbol, depth)) {
        char name[BUFFER_SIZE + 1];
        std::memcpy(name, m_text, static_cast<size_t>(m_matchLength) + 1);
        DropMatch();
        const char* const text = symbol->text != nullptr ? symbol->text : "";
        const bool number = IsPlainNumber(text) && m_buffered + static_cast<int32_t>(std::strlen(text)) <= BUFFER_SIZE;
        if (!number && !PushBack(text, static_cast<uint16_t>(depth + 1))) {
            FatalError("Push-back buffer overflow");
            return Outcome::END_OF_INPUT;
        }
        ++m_context.lineExpansions;
        if (++m_context.macroExpansions > MAX_EXPANSIONS || depth + 1u > MAX_NESTING ||
            m_context.lineExpansions > LINE_EXPANSIONS) {
            AddMessage(m_context, SRC_ERR_MACRO_LOOP, "Error - line %-4ld: Possible circular macro '%s'\n",
                       static_cast<long>(line), name);
            if (m_context.circularCount < std::size(m_context.circular)) {
                m_context.circular[m_context.circularCount++] = symbol;
            }
        }
        if (number) {
            value.number = ConvertNumber(text);
            token = TOK_NUMBER;
            return Outcome::TOKEN;
        }
        return Outcome::CONTINUE;
    }

    if (m_context.statementOpen) {
        if (symbol == nullptr) symbol = FindOrCreate(m_context.symbols, m_text, nullptr);
        if (symbol == nullptr) {
            m_context.stopped = true;
            return Outcome::END_OF_INPUT;
        }
        if (symbol->flags == SYM_FRESH) symbol->flags = SYM_LABEL | SYM_FORWARD;
        value.symbol = symbol;
        token = TOK_SYMBOL;
        return Outcome::TOKEN;
    }

    char* word = static_cast<char*>(std::malloc(static_cast<size_t>(m_matchLength) + 1));
    if (word == nullptr) {
        m_context.stopped = true;
        return Outcome::END_OF_INPUT;
    }
    std::memcpy(word, m_text, static_cast<size_t>(m_matchLength) + 1);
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
    const char* start = m_text + std::strspn(m_text, " \t");
    char name[BUFFER_SIZE + 1];
    const size_t length = static_cast<size_t>(m_text + m_matchLength - 1 - start);
    std::memcpy(name, start, length);
    name[length] = '\0';

    Symbol* symbol = FindOrCreate(m_context.symbols, name, nullptr);
    if (symbol == nullptr) {
        m_context.stopped = true;
        return;
    }
    if (symbol->flags == SYM_FRESH) symbol->flags = SYM_LABEL;
    if ((symbol->flags & SYM_ADDRESS) || !(symbol->flags & SYM_LABEL)) {
        AddMessage(m_context, SRC_ERR_LABEL, "Error - line %-4ld: Address label \"%s\" @ %ld already defined (== %ld)\n",
                   static_cast<long>(line), name, static_cast<long>(m_context.address),
                   static_cast<long>(symbol->value));
    }
    symbol->flags |= SYM_ADDRESS;
    symbol->value = m_context.address;
    symbol->line = line;
}

namespace {

int32_t DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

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
