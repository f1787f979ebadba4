// The grammar of the assembly language by recursive descent, one function per rule: items
// (tasks, subroutines and direct commands), statements and parameter expressions, with the
// error recovery that lets one bad block pass. Expressions climb by precedence over one table
// of binary operators.
//
// It behaves as the LALR(1) parser of the grammar with default reductions does: a token is
// read only where that parser needs a lookahead, every production's action runs at the same
// point, errors are found at the same tokens, and the entries that parser's stack would hold
// are counted, so that the same push is the one that overflows it.
#include "parser.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "context.h"
#include "emitter.h"
#include "scanner.h"
#include "statements.h"
#include "symbols.h"
#include "tokens.h"

namespace {

// The stack holds 50 entries; the push of the 51st gives up.
constexpr int32_t STACK_ENTRIES = 50;

// Stack entries below the symbols of an item: the start and the item list.
constexpr int32_t ITEM_DEPTH = 3;  // where an item's first symbol goes

// Binding levels of the binary operators, loosest first. Equal levels associate to the
// left, except the comparisons, which do not associate at all.
constexpr int32_t COMPARISON_LEVEL = 3;
constexpr int32_t TIGHTEST_LEVEL = 7;

struct BinaryOperator {
    int32_t token;
    int32_t operation;
    int32_t level;
};

constexpr BinaryOperator BINARY_OPERATORS[] = {
    {TOK_OR_OR,         OP_OR_OR,         1},
    {TOK_AND_AND,       OP_AND_AND,       2},
    {TOK_EQUAL_EQUAL,   OP_EQUAL,         COMPARISON_LEVEL},
    {TOK_NOT_EQUAL,     OP_NOT_EQUAL,     COMPARISON_LEVEL},
    {'<',               OP_LESS,          COMPARISON_LEVEL},
    {'>',               OP_GREATER,       COMPARISON_LEVEL},
    {TOK_LESS_EQUAL,    OP_LESS_EQUAL,    COMPARISON_LEVEL},
    {TOK_GREATER_EQUAL, OP_GREATER_EQUAL, COMPARISON_LEVEL},
    {'|',               OP_OR,            4},
    {'&',               OP_AND,           5},
    {'+',               OP_ADD,           6},
    {'-',               OP_SUBTRACT,      6},
    {'*',               OP_MULTIPLY,      TIGHTEST_LEVEL},
    {'/',               OP_DIVIDE,        TIGHTEST_LEVEL},
};

constexpr int32_t TOKEN_COUNT = TOK_SIGNED_NUMBER + 1;

// Per token: the binary operator's index in BINARY_OPERATORS, or -1.
constexpr std::array<int8_t, TOKEN_COUNT> BinaryIndex() {
    std::array<int8_t, TOKEN_COUNT> index{};
    index.fill(-1);
    for (size_t i = 0; i < std::size(BINARY_OPERATORS); ++i) {
        index[static_cast<size_t>(BINARY_OPERATORS[i].token)] = static_cast<int8_t>(i);
    }
    return index;
}

constexpr std::array<int8_t, TOKEN_COUNT> BINARY_INDEX = BinaryIndex();

const BinaryOperator* BinaryOf(int32_t token) {
    if (token < 0 || token >= TOKEN_COUNT || BINARY_INDEX[static_cast<size_t>(token)] < 0) return nullptr;
    return &BINARY_OPERATORS[BINARY_INDEX[static_cast<size_t>(token)]];
}

int32_t UnaryOf(int32_t token) {
    switch (token) {
    case '~': return OP_NOT;
    case '-': return OP_NEGATE;
    case '+': return OP_PLUS;
    default: return 0;
    }
}

// How a part of the parse ended: done, at a syntax error that a recovery point takes up,
// or with the whole parse given up.
enum class Result { DONE, SYNTAX_ERROR, GIVE_UP };

class Parser {
public:
    Parser(AssemblyContext& context, Scanner& scanner)
        : m_context(context), m_scanner(scanner), m_kept(std::max(context.keptParameters, 1)) {}
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser() {
        if (m_hasToken && m_token == TOK_COMMAND) m_context.words.Give(m_scanner.value.word);
    }

    // 0 with *blocks the assembled blocks, or 1 with *blocks null.
    int32_t Run(_bcl** blocks);

private:
    void Fetch();
    bool Shift(int32_t depth);
    void Discard();
    void SyntaxError();

    Result Item(_bcl*& block);
    Result Block(int32_t kind, int32_t line, _bcl*& block);
    Result Assembled(_bcl*& block);
    Result RecoverItem();
    Result RecoverBlock(int32_t closer);
    Result ParseStatement(int32_t depth, Statement*& statement);
    Result Parameter(int32_t depth, int32_t& count);
    Result Keep(const ExpressionNode& parameter, int32_t& count);
    Result Expression(int32_t depth, int32_t level, ExpressionNode& expression);
    Result Operators(int32_t depth, int32_t level, const BinaryOperator* binary, ExpressionNode& expression);
    Result Unary(int32_t depth, ExpressionNode& expression);
    Result Prefixed(int32_t depth, int32_t operation, ExpressionNode& expression);
    Result Operand(int32_t depth, ExpressionNode& expression);
    Result Parenthesized(int32_t depth, ExpressionNode& expression);
    Result Stopped();

    AssemblyContext& m_context;
    Scanner& m_scanner;
    StatementPool m_pool;
    ParameterBuffer m_parameters;
    // Parameters a statement keeps in the buffer; the first is kept whatever the table takes.
    const int32_t m_kept;
    bool m_hasToken = false;  // the lookahead has been read
    // The lookahead's value is the scanner's until the next token is read: nothing else
    // writes it, and every value the parser keeps is copied out before that.
    int32_t m_token = 0;
    // Real tokens still to be shifted after an error before the next one is reported.
    int32_t m_countdown = 0;
    bool m_abandoned = false;  // the scanner asked the parser to give up
};

// Reads the lookahead unless one is waiting.
[[gnu::always_inline]] inline void Parser::Fetch() {
    if (m_hasToken) return;
    m_token = m_scanner.NextToken();
    if (m_token < 0) {
        // -2 asks the parser to give up; any other negative answer is the end of input.
        m_abandoned = m_abandoned || m_token == -2;
        m_token = TOK_END_OF_INPUT;
    }
    m_hasToken = true;
}

// Takes the lookahead as the stack entry at depth; false when that entry does not fit.
//
// The depths are those of the LALR(1) parser of the grammar, so that the same token is the
// one that overflows its stack: the symbols of a rule take one entry each, from the entry of
// the rule's first symbol on, and the symbol a rule reduces to takes that first entry. Every
// function below is given the depth of its rule's first symbol.
bool Parser::Shift(int32_t depth) {
    m_hasToken = false;
    if (m_countdown > 0) --m_countdown;
    if (depth > STACK_ENTRIES) {
        if (m_token == TOK_COMMAND) m_context.words.Give(m_scanner.value.word);
        m_scanner.Error("Parser stack overflow");
        return false;
    }
    return true;
}

// Drops the lookahead while recovering from an error.
void Parser::Discard() {
    if (m_token == TOK_COMMAND) m_context.words.Give(m_scanner.value.word);
    m_hasToken = false;
}

// A translation that was stopped, or that the scanner gave up, ends without a syntax error
// of its own: the end of input that follows makes the parser give up.
void Parser::SyntaxError() {
    if (m_countdown == 0 && !m_context.stopped && !m_abandoned) m_scanner.Error("Syntax error");
    m_countdown = 3;
}

int32_t Parser::Run(_bcl** blocks) {
    *blocks = nullptr;
    _bcl* list = nullptr;
    _bcl* tail = nullptr;
    m_context.address = 0;
    for (;;) {
        Fetch();
        if (m_token == TOK_END_OF_INPUT) {
            if (m_context.stopped || m_abandoned) break;
            *blocks = list;
            return 0;
        }
        _bcl* block = nullptr;
        m_parameters.Truncate(0);
        if (Item(block) == Result::GIVE_UP) break;
        if (block != nullptr) {
            if (list == nullptr) {
                list = block;
            } else {
                tail->next = block;
            }
            tail = block;
        }
        m_context.address = 0;
    }
    free_bytecodelist(list);
    return 1;
}

// item : statement | task_block | subroutine_block | error END
// One item from its first token, the lookahead; a syntax error is recovered from here.
Result Parser::Item(_bcl*& block) {
    Result result = Result::SYNTAX_ERROR;
    if (m_token == TOK_COMMAND) {
        Statement* statement = nullptr;
        result = ParseStatement(ITEM_DEPTH, statement);
        if (result == Result::DONE) {
            block = AssembleCommand(m_context, statement, m_parameters.At(0));
            ReleaseItem(m_pool, m_context.words, statement);
            return Assembled(block);
        }
    } else if (m_token == TOK_TASK || m_token == TOK_SUB) {
        const int32_t kind = m_token == TOK_TASK ? BCL_TASK : BCL_SUB;
        const int32_t line = m_scanner.value.number;
        if (!Shift(ITEM_DEPTH)) return Result::GIVE_UP;
        result = Block(kind, line, block);
        if (result == Result::DONE) RemoveLabels(m_context.symbols);
        return result;
    } else {
        SyntaxError();
    }
    return result == Result::SYNTAX_ERROR ? RecoverItem() : result;
}

// task_block : TASK (NUMBER | SIGNED_NUMBER) statement_list ENDT | TASK error ENDT, and so for SUB
// The rest of a task or subroutine after its keyword; errors inside it are recovered here.
Result Parser::Block(int32_t kind, int32_t line, _bcl*& block) {
    const int32_t closer = kind == BCL_TASK ? TOK_ENDT : TOK_ENDS;
    Fetch();
    if (m_token != TOK_NUMBER && m_token != TOK_SIGNED_NUMBER) {
        SyntaxError();
        return RecoverBlock(closer);
    }
    const int32_t number = m_scanner.value.number;
    if (!Shift(ITEM_DEPTH + 1)) return Result::GIVE_UP;

    // The statement list takes the entry after the number once its first statement is made.
    constexpr int32_t LIST_DEPTH = ITEM_DEPTH + 2;
    Statement* statements = nullptr;
    for (;;) {
        Fetch();
        if (m_token == closer && statements != nullptr) break;
        if (m_token != TOK_COMMAND) {
            DestroyStatements(m_pool, m_parameters, m_context.words, statements);
            SyntaxError();
            return RecoverBlock(closer);
        }
        Statement* statement = nullptr;
        const Result result = ParseStatement(statements == nullptr ? LIST_DEPTH : LIST_DEPTH + 1, statement);
        if (result != Result::DONE) {
            DestroyStatements(m_pool, m_parameters, m_context.words, statements);
            return result == Result::SYNTAX_ERROR ? RecoverBlock(closer) : result;
        }
        if (statements == nullptr) {
            statements = statement;
            m_context.address = statement->size;
        } else {
            m_context.address += statement->size;
            AppendStatement(statements, statement);
        }
    }
    if (!Shift(LIST_DEPTH + 1)) {
        DestroyStatements(m_pool, m_parameters, m_context.words, statements);
        return Result::GIVE_UP;
    }
    block = AssembleBlock(m_context, kind, number, line, statements, m_parameters.At(0));
    ReleaseItem(m_pool, m_context.words, statements);
    return Assembled(block);
}

// What the emitter made of an item is kept, unless the assembly has been stopped meanwhile.
Result Parser::Assembled(_bcl*& block) {
    if (!m_context.stopped) return Result::DONE;
    free_bytecodelist(block);
    block = nullptr;
    return Result::GIVE_UP;
}

// After an error at item level: the rest of the line is skipped up to its END. The scanner
// is asked to deliver that END unless the error was found at the line end itself, where it
// is the one awaited; opening a statement again would swallow the next line as well.
Result Parser::RecoverItem() {
    for (;;) {
        if (!m_hasToken || m_token != TOK_END) m_context.statementOpen = true;
        Fetch();
        if (m_token == TOK_END) break;
        if (m_token == TOK_END_OF_INPUT) return Result::GIVE_UP;
        Discard();
    }
    if (!Shift(ITEM_DEPTH + 2)) return Result::GIVE_UP;
    RemoveLabels(m_context.symbols);
    return Result::DONE;
}

// After an error inside a task or subroutine: everything up to its closing keyword goes.
Result Parser::RecoverBlock(int32_t closer) {
    for (;;) {
        Fetch();
        if (m_token == closer) break;
        if (m_token == TOK_END_OF_INPUT) return Result::GIVE_UP;
        Discard();
    }
    return Shift(ITEM_DEPTH + 2) ? Result::DONE : Result::GIVE_UP;
}

// statement : COMMAND parameter_list END | COMMAND END
// A statement from its COMMAND, the lookahead, which goes to the entry at depth.
Result Parser::ParseStatement(int32_t depth, Statement*& statement) {
    char* word = m_scanner.value.word;
    if (!Shift(depth)) return Result::GIVE_UP;
    Fetch();
    const uint32_t first = m_parameters.Size();
    int32_t count = 0;
    if (m_token != TOK_END) {
        Result result = Result::DONE;
        for (int32_t at = depth + 1;; at = depth + 3) {
            result = Parameter(at, count);
            if (result != Result::DONE || m_token != ',') break;
            if (!Shift(depth + 2)) {
                result = Result::GIVE_UP;
                break;
            }
        }
        if (result == Result::DONE && m_token != TOK_END) {
            SyntaxError();
            result = Result::SYNTAX_ERROR;
        }
        if (result != Result::DONE) {
            DestroyParameters(m_pool, m_parameters, first);
            m_context.words.Give(word);
            return result;
        }
    }
    const int32_t line = m_scanner.value.number;
    if (!Shift(count > 0 ? depth + 2 : depth + 1)) {
        DestroyParameters(m_pool, m_parameters, first);
        m_context.words.Give(word);
        return Result::GIVE_UP;
    }
    statement = MakeStatement(m_pool, m_parameters, m_context, word, count, first, line);
    if (statement == nullptr) {
        m_context.stopped = true;
        return Result::GIVE_UP;
    }
    return Result::DONE;
}

// parameter_list : expression | parameter_list ',' expression
// One parameter from the lookahead on, counted in count; it starts at depth.
[[gnu::always_inline]] inline Result Parser::Parameter(int32_t depth, int32_t& count) {
    ExpressionNode expression;
    const Result result = Expression(depth, 1, expression);
    return result == Result::DONE ? Keep(expression, count) : result;
}

// Counts a complete parameter and keeps it in the buffer while the statement keeps parameters;
// one past them is released at once, since no row takes it and its statement fails anyway.
[[gnu::always_inline]] inline Result Parser::Keep(const ExpressionNode& parameter, int32_t& count) {
    if (count >= m_kept) {
        DestroyOperands(m_pool, parameter);
    } else if (!m_parameters.Push(parameter)) {
        DestroyOperands(m_pool, parameter);
        m_context.stopped = true;
        return Result::GIVE_UP;
    }
    ++count;
    return Result::DONE;
}

// Memory ran out while making a node.
Result Parser::Stopped() {
    m_context.stopped = true;
    return Result::GIVE_UP;
}

// expression : expression BINARY expression | unary
// The operators of the given level and tighter, by precedence climbing: an operator's right
// operand takes the operators that bind tighter than it, so equal levels associate to the
// left. The tightest operators are combined as soon as their right operand is complete, the
// others once the token after it has been read, where the LALR(1) parser reduces them. Ends
// with the first token that continues no expression as the lookahead.
[[gnu::always_inline]] inline Result Parser::Expression(int32_t depth, int32_t level, ExpressionNode& expression) {
    const Result result = Unary(depth, expression);
    if (result != Result::DONE || level > TIGHTEST_LEVEL) return result;
    Fetch();
    const BinaryOperator* binary = BinaryOf(m_token);
    if (binary == nullptr || binary->level < level) return Result::DONE;
    return Operators(depth, level, binary, expression);
}

// The binary operators of an expression from the first, binary, the lookahead, on, with the
// left operand in expression; a comparison whose left operand is a comparison is a syntax
// error.
Result Parser::Operators(int32_t depth, int32_t level, const BinaryOperator* binary, ExpressionNode& expression) {
    Result result = Result::DONE;
    for (bool comparison = false;;) {
        if (comparison && binary->level == COMPARISON_LEVEL) {
            SyntaxError();
            result = Result::SYNTAX_ERROR;
            break;
        }
        if (!Shift(depth + 1)) {
            result = Result::GIVE_UP;
            break;
        }
        ExpressionNode right;
        result = Expression(depth + 2, binary->level + 1, right);
        if (result != Result::DONE) break;
        if (!MakeBinary(m_pool, binary->operation, expression, right, expression)) return Stopped();
        comparison = binary->level == COMPARISON_LEVEL;
        Fetch();
        binary = BinaryOf(m_token);
        if (binary == nullptr || binary->level < level) return Result::DONE;
    }
    DestroyOperands(m_pool, expression);
    return result;
}

// unary : '~' unary | '-' unary | '+' unary | operand
[[gnu::always_inline]] inline Result Parser::Unary(int32_t depth, ExpressionNode& expression) {
    Fetch();
    const int32_t operation = UnaryOf(m_token);
    return operation == 0 ? Operand(depth, expression) : Prefixed(depth, operation, expression);
}

// unary : '~' unary | '-' unary | '+' unary, from its operator, the lookahead, on.
Result Parser::Prefixed(int32_t depth, int32_t operation, ExpressionNode& expression) {
    if (!Shift(depth)) return Result::GIVE_UP;
    ExpressionNode operand;
    const Result result = Unary(depth + 1, operand);
    if (result != Result::DONE) return result;
    return MakeUnary(m_pool, operation, operand, expression) ? Result::DONE : Stopped();
}

// operand : NUMBER | SYMBOL | '(' expression ')'
[[gnu::always_inline]] inline Result Parser::Operand(int32_t depth, ExpressionNode& expression) {
    // Only the member of the token's kind is read: the scanner wrote no other.
    if (m_token == TOK_NUMBER) {
        expression = ExpressionNode{EXPR_CONSTANT, m_scanner.value.number, nullptr, nullptr, nullptr};
        return Shift(depth) ? Result::DONE : Result::GIVE_UP;
    }
    if (m_token == TOK_SYMBOL) {
        expression = ExpressionNode{EXPR_SYMBOL, 0, m_scanner.value.symbol, nullptr, nullptr};
        return Shift(depth) ? Result::DONE : Result::GIVE_UP;
    }
    return Parenthesized(depth, expression);
}

// operand : '(' expression ')', from its '(', the lookahead, on.
Result Parser::Parenthesized(int32_t depth, ExpressionNode& expression) {
    if (m_token != '(') {
        SyntaxError();
        return Result::SYNTAX_ERROR;
    }
    if (!Shift(depth)) return Result::GIVE_UP;
    Result result = Expression(depth + 1, 1, expression);
    if (result != Result::DONE) return result;
    Fetch();
    if (m_token != ')') {
        SyntaxError();
        result = Result::SYNTAX_ERROR;
    } else if (!Shift(depth + 2)) {
        result = Result::GIVE_UP;
    } else {
        return Result::DONE;
    }
    DestroyOperands(m_pool, expression);
    return result;
}

}  // namespace

int32_t ParseSource(AssemblyContext& context, Scanner& scanner, _bcl** blocks) {
    Parser parser(context, scanner);
    return parser.Run(blocks);
}
