// The preprocessor directives (#line, #define, #undef, the conditionals, #include), and the
// opening and closing of the sources a source includes.
#include <algorithm>
#include <cstring>
#include <new>

#include "messages.h"
#include "registry.h"
#include "scanner.h"
#include "streams.h"
#include "symbols.h"

namespace {

constexpr uint32_t MAX_INCLUDE_DEPTH = 16;
constexpr int32_t INDENT = 3;  // blanks per open source before "->" and "<-"

// A directive's words end at a carriage return, which belongs to the line end of a
// source written with CR LF.
size_t DirectiveLength(const char* text) { return std::strcspn(text, "\r"); }

// The second word of a directive (the first is its name), words being separated by blanks
// and tabs, copied into name; returns where the text after it starts.
const char* SecondWord(const char* text, char (&name)[Scanner::BUFFER_SIZE + 1]) {
    const char* end = text + DirectiveLength(text);
    const char* p = text;
    while (p < end && *p != ' ' && *p != '\t') ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\t') ++p;
    const size_t length = static_cast<size_t>(p - start);
    std::memcpy(name, start, length);
    name[length] = '\0';
    return p;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The message that opens a source, which EndOfSource's closes.
void Scanner::OpenSource() {
    AddMessage(m_context, 0, "%*s-> %s\n", static_cast<int>(INDENT * m_context.includeDepth), "",
               OrEmpty(m_reader->GetName()));
    ++m_context.includeDepth;
}

int32_t Scanner::EndOfSource() {
    if (m_context.includeDepth > 0) --m_context.includeDepth;
    AddMessage(m_context, 0, "%*s<-\n", static_cast<int>(INDENT * m_context.includeDepth), "");
    return 1;
}

Scanner::~Scanner() { CloseChild(); }

// Destroys the included source's scanner (and whatever it still includes) and gives its
// name back to the registry.
void Scanner::CloseChild() {
    if (m_child == nullptr) return;
    char name[BUFFER_SIZE + 1];
    std::memcpy(name, m_child->m_includeName, sizeof name);
    delete m_child;
    m_child = nullptr;
    m_context.registry->Release(name);
}

void Scanner::DoLine(const char* text) {
    const char* number = text + std::strlen("line");
    number += std::strspn(number, " \t");
    line = ConvertNumber(number) - 1;
}

void Scanner::DoDefine(const char* text) {
    char name[BUFFER_SIZE + 1];
    const char* rest = SecondWord(text, name);

    char replacement[BUFFER_SIZE + 1];
    size_t length = std::strcspn(rest, ";");
    length = std::min(length, DirectiveLength(rest));
    const size_t blanks = std::strspn(rest, " \t");
    length = blanks < length ? length - blanks : 0;
    std::memcpy(replacement, rest + blanks, length);
    replacement[length] = '\0';
    if (char* comment = std::strstr(replacement, "//")) *comment = '\0';
    const char* newText = replacement[0] != '\0' ? replacement : nullptr;

    Symbol* symbol = FindOrCreate(m_context.symbols, name, newText);
    if (symbol == nullptr) {
        m_context.stopped = true;
        return;
    }
    if (symbol->flags != SYM_FRESH) {
        if (symbol->flags & SYM_MACRO) {
            AddMessage(m_context, SRC_WARN_REDEFINED,
                       "Warning - line %-4ld: Symbol \"%s\" redefined - before \"%s\", now \"%s\"\n",
                       static_cast<long>(line), name, OrEmpty(symbol->text), OrEmpty(newText));
        }
        if (symbol->flags & SYM_LABEL) {
            AddMessage(m_context, SRC_ERR_LABEL,
                       "Error - line %-4ld: Address label \"%s\" @ \"%s\" redefined to const == \"%s\"\n",
                       static_cast<long>(line), name, OrEmpty(symbol->text), OrEmpty(newText));
        }
        if (!SetSymbolText(symbol, newText)) {
            m_context.stopped = true;
            return;
        }
    }
    symbol->flags = SYM_MACRO;
    symbol->line = line;
    m_defined = symbol;
}

void Scanner::DoUndef(const char* text) {
    char name[BUFFER_SIZE + 1];
    SecondWord(text, name);
    Symbol* symbol = LookupSymbol(m_context.symbols, name);
    if (symbol == nullptr) {
        AddMessage(m_context, SRC_WARN_NOT_DEFINED, "Warning - line %-4ld: Symbol \"%s\" was not defined\n",
                   static_cast<long>(line), name);
    } else if (symbol->flags & SYM_LABEL) {
        AddMessage(m_context, SRC_ERR_UNDEF_LABEL, "Error - line %-4ld: Undefining label \"%s\" - aborted\n",
                   static_cast<long>(line), name);
    } else {
        RetireSymbol(m_context.symbols, symbol);
    }
}

// Opens a level for #ifdef (sense 1) or #ifndef (sense 0); a level inside a skipped one is
// skipped whatever its condition.
void Scanner::DoConditional(const char* text, int32_t sense) {
    char name[BUFFER_SIZE + 1];
    SecondWord(text, name);
    const Symbol* symbol = LookupSymbol(m_context.symbols, name);
    if (symbol != nullptr && (symbol->flags & SYM_LABEL)) {
        AddMessage(m_context, SRC_ERR_LABEL_IN_IF, "Error - line %-4ld: Label \"%s\" used in #if(n)def conditional\n",
                   static_cast<long>(line), name);
        return;
    }
    const int32_t condition = symbol != nullptr ? sense : 1 - sense;
    uint32_t& depth = m_context.conditionalDepth;
    if (depth == MAX_CONDITIONALS) {
        AddMessage(m_context, SRC_ERR_IF_DEPTH,
                   "Error - line %-4ld: Too many nested #if or #if(n)def (max %ld levels)\n",
                   static_cast<long>(line), static_cast<long>(MAX_CONDITIONALS));
        return;
    }
    const bool enclosingTaken = depth == 0 || m_context.conditionalStates[depth - 1] == 1;
    m_context.conditionalStates[depth] = enclosingTaken ? static_cast<uint8_t>(condition) : 0;
    m_context.lastConditional = 1;
    ++depth;
}

void Scanner::DoElse() {
    const uint32_t depth = m_context.conditionalDepth;
    if (depth == 0) {
        AddMessage(m_context, SRC_ERR_NO_IF, "Error - line %-4ld: No matching #if or #if(n)def\n",
                   static_cast<long>(line));
        return;
    }
    if (m_context.lastConditional == 2) {
        AddMessage(m_context, SRC_ERR_CONDITIONAL, "Error - line %-4ld: No #endif since last #else\n",
                   static_cast<long>(line));
        return;
    }
    if (depth == 1 || m_context.conditionalStates[depth - 2] == 1) {
        m_context.conditionalStates[depth - 1] = m_context.conditionalStates[depth - 1] == 1 ? 0 : 1;
    }
    m_context.lastConditional = 2;
}

void Scanner::DoEndif() {
    if (m_context.conditionalDepth == 0) {
        AddMessage(m_context, SRC_ERR_NO_IF, "Error - line %-4ld: No matching #if or #if(n)def\n",
                   static_cast<long>(line));
        return;
    }
    --m_context.conditionalDepth;
    m_context.lastConditional = 0;
}

void Scanner::BadDirective(const char* text) {
    char shown[BUFFER_SIZE + 1];
    const size_t length = DirectiveLength(text);
    std::memcpy(shown, text, length);
    shown[length] = '\0';
    AddMessage(m_context, SRC_ERR_UNRECOGNISED, "Error - line %-4ld: Unrecognised preprocessor directive \"%s\"\n",
               static_cast<long>(line), shown);
}

// Opens the named source through the registry and chains a scanner for it below this one.
// When that fails, all input ends here: the parser gets the end of input, and the sources
// that include this one read no further either.
Scanner::Outcome Scanner::DoInclude(const char* text, int32_t& token) {
    // The match may hold NUL bytes, so the quotes are searched within its length; a name
    // with a NUL in it is cut there.
    const char* end = text + m_matchLength;
    const char* open = static_cast<const char*>(std::memchr(text, '"', static_cast<size_t>(end - text))) + 1;
    const char* close = static_cast<const char*>(std::memchr(open, '"', static_cast<size_t>(end - open)));
    const size_t length = static_cast<size_t>(close - open);
    char name[BUFFER_SIZE + 1];
    std::memcpy(name, open, length);
    name[length] = '\0';

    token = 0;
    if (m_context.includeDepth > MAX_INCLUDE_DEPTH) {
        Error("Too many levels of #include (max %d)", static_cast<int>(MAX_INCLUDE_DEPTH));
        m_cut = m_ended = true;
        return Outcome::TOKEN;
    }
    void* found = nullptr;
    if (!m_context.registry->Acquire(name, &found) || found == nullptr) {
        Error("Cannot open '%s'", name);
        m_context.registry->Release(name);
        m_cut = m_ended = true;
        return Outcome::TOKEN;
    }
    IReader* reader = static_cast<IReader*>(found);
    reader->Rewind();
    Scanner* child = new (std::nothrow) Scanner(m_context, reader, m_writer);
    if (child == nullptr) {
        Error("Cannot save LEX state");
        m_context.registry->Release(name);
        m_context.stopped = true;
        return Outcome::TOKEN;
    }
    std::memcpy(child->m_includeName, name, length + 1);
    m_child = child;
    return Outcome::INCLUDED;
}
